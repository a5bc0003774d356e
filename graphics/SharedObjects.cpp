// The three process-wide objects with destructors, defined together in this order: within one translation
// unit objects are destroyed in the reverse order of their definition, so at process exit the plane goes
// first, then the cube, then the Material, whatever the link order of the graphics' files.
#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"

// Clang before 15 cannot run libstdc++'s std::string constructor at compile time, so there the Material
// (two strings) is initialised before main instead; no static initialiser of the program uses it.
#if defined(__clang__) && __clang_major__ < 15
Material g_material;
#else
constinit Material g_material;
#endif
constinit Mesh g_cubeMesh;
constinit Mesh g_planeMesh;
