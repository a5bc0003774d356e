// The D3DX matrix type and the matrix functions the demo calls, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/Direct3D.hpp"

namespace {

// Checks the D3DX matrix type, product, identity, perspective projection and composed
// transformation against values worked out by hand. Filled() supplies matrices with sixteen
// distinct elements, both to check addressing and to reveal elements that a function leaves
// unwritten. Transform() applies a matrix to a point as a row vector, so the leftmost factor of a
// product acts first and a translation sits in the fourth row. The transformation cases compare
// transformed points, with ExpectNear() absorbing rounding, while results that must be exact use
// operator==.
D3DXMATRIX Filled(float start) {
    D3DXMATRIX matrix;
    for (int i = 0; i < 16; ++i) {
        matrix.m[i / 4][i % 4] = start + static_cast<float>(i);
    }
    return matrix;
}

// v * M for a point (w = 1).
D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    // Each output component is the dot product of (x, y, z, 1) with one column of the matrix.
    const float x = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
    const float y = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
    const float z = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
    const float w = v.x * m._14 + v.y * m._24 + v.z * m._34 + m._44;
    // The divide matters for the projection, where w is the input z. For the affine matrices here
    // w is 1 and it changes nothing. The caller must avoid points whose w comes out as 0.
    return D3DXVECTOR3(x / w, y / w, z / w);
}

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// The axis must have unit length. A quarter turn about z gives (0, 0, 0.7071, 0.7071), since a
// quaternion holds the sine and cosine of half the angle.
D3DXQUATERNION AboutAxis(float x, float y, float z, float angle) {
    const float s = std::sin(angle / 2.0f);
    return D3DXQUATERNION(x * s, y * s, z * s, std::cos(angle / 2.0f));
}

const D3DXMATRIX kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

TEST(D3DXMatrix, NamedElementsRowsAndCallOperatorAddressTheSameFloats) {
    D3DXMATRIX matrix = Filled(1.0f);
    // Filled(1.0f) numbers the elements row by row from 1, so index 2 * 4 + 3 = 11 holds 12.
    EXPECT_EQ(matrix._34, 12.0f);  // row 3, column 4
    EXPECT_EQ(matrix.m[2][3], 12.0f);
    EXPECT_EQ(matrix(2, 3), 12.0f);
    matrix(3, 0) = -5.0f;
    EXPECT_EQ(matrix._41, -5.0f);
    // The conversion to a float pointer must walk the rows without gaps: element 4 is the first of
    // the second row.
    const float* flat = matrix;
    EXPECT_EQ(flat[4], matrix._21);
    EXPECT_EQ(sizeof(D3DXMATRIX), 16 * sizeof(float));
}

TEST(D3DXMatrix, ProductAppliesTheLeftMatrixFirst) {
    D3DXMATRIX scale = kIdentity;
    scale._11 = 2.0f;
    D3DXMATRIX move = kIdentity;
    move._41 = 3.0f;
    const D3DXVECTOR3 point(1.0f, 0.0f, 0.0f);
    // Scaling first gives 1 * 2 + 3 = 5, moving first gives (1 + 3) * 2 = 8, so swapped operands
    // cannot pass.
    EXPECT_EQ(Transform(point, scale * move).x, 5.0f);  // scaled, then moved
    EXPECT_EQ(Transform(point, move * scale).x, 8.0f);  // moved, then scaled

    D3DXMATRIX product = Filled(1.0f);
    D3DXMatrixMultiply(&product, &product, &kIdentity);  // output aliasing an input
    EXPECT_EQ(product, Filled(1.0f));
}

TEST(D3DXMatrixIdentity, OverwritesEveryElementAndReturnsItsOutput) {
    // The fill runs from 7 to 22 and contains neither 0 nor 1, so an element left alone cannot
    // pass for part of the identity.
    D3DXMATRIX matrix = Filled(7.0f);
    EXPECT_EQ(D3DXMatrixIdentity(&matrix), &matrix);
    EXPECT_EQ(matrix, kIdentity);
}

TEST(D3DXMatrixPerspectiveFovLH, GivesTheDocumentedMatrix) {
    struct Case {
        float fovy, aspect, zn, zf;
        float xScale, yScale, depth, offset;
    };
    // yScale is cot(fovy / 2), xScale is yScale / aspect, depth is zf / (zf - zn) and offset is
    // -zn * depth. In the first case cot(22.5 degrees) = 2.4142, divided by 4/3 gives 1.8107, and
    // 100 / 99 = 1.0101.
    const Case cases[] = {
        {std::numbers::pi_v<float> / 4, 800.0f / 600.0f, 1.0f, 100.0f, 1.8106602f, 2.4142136f, 1.0101010f, -1.0101010f},
        {std::numbers::pi_v<float> / 2, 1.0f, 0.5f, 10.0f, 1.0f, 1.0f, 10.0f / 9.5f, -0.5f * 10.0f / 9.5f},
        {std::numbers::pi_v<float> / 3, 2.0f, 0.1f, 1000.0f, 0.8660254f, 1.7320508f, 1000.0f / 999.9f,
         -0.1f * 1000.0f / 999.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fovy);
        // Prefilled with 9 to 24, so the zeros and the 1 of the result have to be written too.
        D3DXMATRIX matrix = Filled(9.0f);
        EXPECT_EQ(D3DXMatrixPerspectiveFovLH(&matrix, c.fovy, c.aspect, c.zn, c.zf), &matrix);
        // The 1 in the third row's last column and the 0 in the corner make w equal to the
        // view-space z.
        const D3DXMATRIX expected(c.xScale, 0, 0, 0, 0, c.yScale, 0, 0, 0, 0, c.depth, 1, 0, 0, c.offset, 0);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(matrix.m[i / 4][i % 4], expected.m[i / 4][i % 4], 2e-6f) << "element " << i;
        }
        // Points on the near and far planes land at depth 0 and 1 after the divide.
        EXPECT_NEAR(Transform(D3DXVECTOR3(0, 0, c.zn), matrix).z, 0.0f, 1e-5f);
        // For the first case this is (100 * 1.0101 - 1.0101) / 100 = 1.
        EXPECT_NEAR(Transform(D3DXVECTOR3(0, 0, c.zf), matrix).z, 1.0f, 1e-5f);
    }
}

TEST(D3DXMatrixTransformation, NullArgumentsAreIdentityFactors) {
    const D3DXVECTOR3 centre(1.0f, 2.0f, 3.0f);
    const D3DXQUATERNION quarterTurn = AboutAxis(0, 0, 1, std::numbers::pi_v<float> / 2);
    const D3DXVECTOR3 translation(-4.0f, 5.5f, 10.0f);

    // Refilled garbage shows that a call with nothing but null factors still writes the whole
    // matrix.
    D3DXMATRIX matrix = Filled(3.0f);
    EXPECT_EQ(D3DXMatrixTransformation(&matrix, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), &matrix);
    EXPECT_EQ(matrix, kIdentity);

    // Centres and a scaling rotation without the factor they go with change nothing.
    D3DXMatrixTransformation(&matrix, &centre, &quarterTurn, nullptr, &centre, nullptr, nullptr);
    EXPECT_EQ(matrix, kIdentity);

    // The demo's call: exactly the identity with the translation in the fourth row.
    D3DXMatrixTransformation(&matrix, nullptr, nullptr, nullptr, nullptr, nullptr, &translation);
    D3DXMATRIX moved = kIdentity;
    moved._41 = -4.0f;
    moved._42 = 5.5f;
    moved._43 = 10.0f;
    EXPECT_EQ(matrix, moved);
}

TEST(D3DXMatrixTransformation, ComposesScalingRotationAndTranslationAroundTheirCentres) {
    const D3DXVECTOR3 scaleCentre(1.0f, 1.0f, 0.0f);
    const D3DXVECTOR3 scaling(2.0f, 3.0f, 4.0f);
    const D3DXQUATERNION eighthTurn = AboutAxis(0, 0, 1, std::numbers::pi_v<float> / 4);
    const D3DXVECTOR3 rotationCentre(0.0f, 2.0f, 0.0f);
    const D3DXQUATERNION quarterTurn = AboutAxis(0, 0, 1, std::numbers::pi_v<float> / 2);
    const D3DXVECTOR3 translation(10.0f, 20.0f, 30.0f);
    // For the "everything" case. The point is one unit from the scaling centre along the turned x
    // axis, so scaling by 2 moves it to (1 + root2, 1 + root2). Relative to the rotation centre
    // that is (1 + root2, root2 - 1), which the quarter turn takes to (1 - root2, 1 + root2).
    // Adding the centre back gives (1 - root2, 3 + root2), and the translation gives (11 - root2,
    // 23 + root2, 30).
    const float root2 = std::sqrt(2.0f);

    // The six pointers follow the argument order of the call. A null pointer leaves that factor
    // out.
    struct Case {
        const char* what;
        const D3DXVECTOR3* scalingCentre;
        const D3DXQUATERNION* scalingRotation;
        const D3DXVECTOR3* scaling;
        const D3DXVECTOR3* rotationCentre;
        const D3DXQUATERNION* rotation;
        const D3DXVECTOR3* translation;
        D3DXVECTOR3 point;
        D3DXVECTOR3 expected;
    };
    // The cases add one factor at a time, then combine them in an order that shows. Scaling,
    // rotation and translation take (1, 1, 1) to (2, 3, 4), (-3, 2, 4) and (7, 22, 34); rotating
    // before scaling would end at (8, 23, 34).
    const Case cases[] = {
        {"scaling about the origin", nullptr, nullptr, &scaling, nullptr, nullptr, nullptr, {1, 1, 1}, {2, 3, 4}},
        {"scaling keeps its centre", &scaleCentre, nullptr, &scaling, nullptr, nullptr, nullptr, {1, 1, 0}, {1, 1, 0}},
        {"scaling about a centre", &scaleCentre, nullptr, &scaling, nullptr, nullptr, nullptr, {2, 2, 1}, {3, 4, 4}},
        // Scaling along axes turned by 45 degrees: (1, 1) lies on the turned x axis, scaled by 2.
        {"scaling along turned axes", nullptr, &eighthTurn, &scaling, nullptr, nullptr, nullptr, {1, 1, 0}, {2, 2, 0}},
        {"scaling across turned axes",
         nullptr,
         &eighthTurn,
         &scaling,
         nullptr,
         nullptr,
         nullptr,
         {-1, 1, 0},
         {-3, 3, 0}},
        {"rotation about the origin", nullptr, nullptr, nullptr, nullptr, &quarterTurn, nullptr, {1, 0, 0}, {0, 1, 0}},
        {"rotation keeps its centre",
         nullptr,
         nullptr,
         nullptr,
         &rotationCentre,
         &quarterTurn,
         nullptr,
         {0, 2, 5},
         {0, 2, 5}},
        {"rotation about a centre",
         nullptr,
         nullptr,
         nullptr,
         &rotationCentre,
         &quarterTurn,
         nullptr,
         {1, 2, 0},
         {0, 3, 0}},
        {"rotation, then translation",
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         &quarterTurn,
         &translation,
         {1, 0, 0},
         {10, 21, 30}},
        {"scaling, then rotation, then translation",
         nullptr,
         nullptr,
         &scaling,
         nullptr,
         &quarterTurn,
         &translation,
         {1, 1, 1},
         {7, 22, 34}},
        {"everything",
         &scaleCentre,
         &eighthTurn,
         &scaling,
         &rotationCentre,
         &quarterTurn,
         &translation,
         {1 + 1 / root2, 1 + 1 / root2, 0},
         {11 - root2, 23 + root2, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3DXMATRIX matrix;
        D3DXMatrixTransformation(&matrix, c.scalingCentre, c.scalingRotation, c.scaling, c.rotationCentre, c.rotation,
                                 c.translation);
        ExpectNear(Transform(c.point, matrix), c.expected);
        // Transform() divides by w, so a matrix scaled as a whole would still map the point
        // correctly. Checking that the fourth column is (0, 0, 0, 1) rules that out.
        EXPECT_NEAR(matrix._14, 0.0f, 1e-6f);
        EXPECT_NEAR(matrix._24, 0.0f, 1e-6f);
        EXPECT_NEAR(matrix._34, 0.0f, 1e-6f);
        EXPECT_NEAR(matrix._44, 1.0f, 1e-6f);
    }
}

}  // namespace
