// The D3DX matrix functions. Matrices are used with row vectors, so a product A * B applies A first.
#include "platform/direct3d/d3dx/D3DX9Api.hpp"

#include <cmath>

namespace {

D3DXMATRIX Identity() {
    return D3DXMATRIX(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX result = Identity();
    result._41 = x;
    result._42 = y;
    result._43 = z;
    return result;
}

D3DXMATRIX Scaling(const D3DXVECTOR3& s) {
    D3DXMATRIX result = Identity();
    result._11 = s.x;
    result._22 = s.y;
    result._33 = s.z;
    return result;
}

// The rotation of a unit quaternion, for row vectors: v * R rotates v by q. A quaternion that is not of
// unit length is used as it is, as D3DX does; callers normalise.
D3DXMATRIX Rotation(const D3DXQUATERNION& q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    return D3DXMATRIX(1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f, 2.0f * (xy - wz),
                      1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f, 2.0f * (xz + wy), 2.0f * (yz - wx),
                      1.0f - 2.0f * (xx + yy), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

// The inverse of a rotation is its transpose.
D3DXMATRIX Transposed(const D3DXMATRIX& matrix) {
    D3DXMATRIX result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            result.m[r][c] = matrix.m[c][r];
        }
    }
    return result;
}

}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    *pOut = Identity();
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
    // Into a local first: pOut may be pM1 or pM2.
    D3DXMATRIX product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            product.m[r][c] = pM1->m[r][0] * pM2->m[0][c] + pM1->m[r][1] * pM2->m[1][c] + pM1->m[r][2] * pM2->m[2][c] +
                              pM1->m[r][3] * pM2->m[3][c];
        }
    }
    *pOut = product;
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf) {
    const float yScale = 1.0f / std::tan(fovy / 2.0f);
    const float xScale = yScale / Aspect;
    *pOut = D3DXMATRIX(xScale, 0.0f, 0.0f, 0.0f, 0.0f, yScale, 0.0f, 0.0f, 0.0f, 0.0f, zf / (zf - zn), 1.0f, 0.0f, 0.0f,
                       -zn * zf / (zf - zn), 0.0f);
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                            const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling,
                                            const D3DXVECTOR3* pRotationCenter, const D3DXQUATERNION* pRotation,
                                            const D3DXVECTOR3* pTranslation) {
    // Each factor is left out when its argument is null (an identity factor), so the common call with a
    // translation alone is exactly the identity with that translation, free of rounding.
    D3DXMATRIX result = Identity();
    if (pScaling != nullptr) {
        if (pScalingCenter != nullptr) {
            result *= Translation(-pScalingCenter->x, -pScalingCenter->y, -pScalingCenter->z);
        }
        if (pScalingRotation != nullptr) {
            const D3DXMATRIX orientation = Rotation(*pScalingRotation);
            result *= Transposed(orientation);
            result *= Scaling(*pScaling);
            result *= orientation;
        } else {
            result *= Scaling(*pScaling);
        }
        if (pScalingCenter != nullptr) {
            result *= Translation(pScalingCenter->x, pScalingCenter->y, pScalingCenter->z);
        }
    }
    if (pRotation != nullptr) {
        if (pRotationCenter != nullptr) {
            result *= Translation(-pRotationCenter->x, -pRotationCenter->y, -pRotationCenter->z);
        }
        result *= Rotation(*pRotation);
        if (pRotationCenter != nullptr) {
            result *= Translation(pRotationCenter->x, pRotationCenter->y, pRotationCenter->z);
        }
    }
    if (pTranslation != nullptr) {
        result *= Translation(pTranslation->x, pTranslation->y, pTranslation->z);
    }
    *pOut = result;
    return pOut;
}
