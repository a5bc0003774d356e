// The three process-wide objects with destructors, defined together in this order: within one translation
// unit objects are destroyed in the reverse order of their definition, so at process exit the plane goes
// first, then the cube, then the Material, whatever the link order of the graphics' files.
#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"

constinit Material g_material;
constinit Mesh g_cubeMesh;
constinit Mesh g_planeMesh;
