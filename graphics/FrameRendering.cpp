// One frame: timing, the colour modifier, the keyboard's moves, then clear, draw and present.
#include "graphics/FrameRendering.hpp"

#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/Reload.hpp"
#include "graphics/RenderDevice.hpp"
#include "graphics/SceneState.hpp"
#include "time/FrameTimer.hpp"

namespace {

// 4/3 as a float, for the 800 by 600 client area; never taken from the window, so resizing only stretches.
constexpr float kAspectRatio = 1.3333334f;

D3DXMATRIX TranslationBy(const D3DVECTOR& offset) {
    const D3DXVECTOR3 translation(offset.x, offset.y, offset.z);
    D3DXMATRIX matrix;
    D3DXMatrixTransformation(&matrix, nullptr, nullptr, nullptr, nullptr, nullptr, &translation);
    return matrix;
}

// The inverse of a transform made of a rotation followed by a translation: the transposed 3x3 block, and
// minus the translation taken through it. The camera has no rotation, so this is the translation by minus
// its position; the general form keeps the evaluation order fixed.
D3DXMATRIX InverseOfRigid(const D3DXMATRIX& t) {
    D3DXMATRIX v;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            v.m[i][j] = t.m[j][i];
        }
        v.m[i][3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j) {
        v.m[3][j] = -(t.m[j][0] * t.m[3][0]) - t.m[j][1] * t.m[3][1] - t.m[j][2] * t.m[3][2];
    }
    v.m[3][3] = 1.0f;
    return v;
}

// A Mesh is drawn with whatever its build made: a buffer that is missing is bound as none, and the device
// then refuses the draw. Only a Mesh that was never built, and so has no device, is left out.
void Draw(const Mesh& mesh) {
    if (mesh.device == nullptr) {
        return;
    }
    mesh.device->SetStreamSource(mesh.streamNumber, mesh.vertexBuffer, mesh.streamOffset, mesh.stride);
    mesh.device->SetIndices(mesh.indexBuffer);
    if (g_material.vertexConstants != nullptr) {
        const D3DXMATRIX modelToWorld = TranslationBy(mesh.position);
        g_material.vertexConstants->SetMatrix(g_device, g_material.modelToWorldHandle, &modelToWorld);
    }
    mesh.device->DrawIndexedPrimitive(mesh.primitiveType, mesh.baseVertexIndex, mesh.baseVertexIndex, mesh.vertexCount,
                                      mesh.startIndex, mesh.primitiveCount);
}

}  // namespace

void RenderFrame() {
    MarkFrame();
    // Before anything of the material is used, so that a changed file shows in this very frame.
    TakeChangedFiles();
    ApplyColorModifier();
    UpdateScene();

    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 /* opaque black */, 1.0f, 0);
    g_device->BeginScene();
    // A shader that failed to build is selected as none: the draws then fail on the device and the frame
    // stays cleared, rather than being drawn with whatever was selected before.
    g_device->SetVertexShader(g_material.vertexProgram);
    g_device->SetPixelShader(g_material.fragmentProgram);

    D3DXMATRIX viewToScreen;
    D3DXMatrixPerspectiveFovLH(&viewToScreen, g_sceneState.fieldOfView, kAspectRatio, g_sceneState.nearPlane,
                               g_sceneState.farPlane);
    const D3DXMATRIX cameraTransform = TranslationBy(g_sceneState.cameraPosition);
    const D3DXMATRIX worldToView = InverseOfRigid(cameraTransform);
    if (g_material.vertexConstants != nullptr) {
        g_material.vertexConstants->SetMatrix(g_device, g_material.worldToViewHandle, &worldToView);
        g_material.vertexConstants->SetMatrix(g_device, g_material.viewToScreenHandle, &viewToScreen);
    }

    Draw(g_cubeMesh);
    Draw(g_planeMesh);

    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr, nullptr);
}
