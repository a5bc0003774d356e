# Sourced by .ci/wine.sh: the textured frames of the demo scene that game.exe under Wine is checked on.
# Every image is made here, from the rules below, so the fixtures are a few lines of text; none is larger
# than 350 KB, and making all of them takes about a second.
#
# The scene is the demo's own (its meshes, camera and matrices) drawn with the shaders this file writes:
# the vertex shader lowers the world by 2.5 so that the camera sees more of the floor, and hands the
# model-space position on as texture coordinates, (x, -(y + z)) / 2: the cube's front face is magnified
# (64 texels of a 64-texel image over about 115 pixels), the floor minified more and more with distance
# and repeated five times across, so that every address mode shows beyond [0, 1]. The fragment shader
# reads g_texture there. Neither gives a uniform an initialiser, which Wine's D3DX refuses.

# The escapes printf turns into the little-endian 32-bit words given.
le32_escapes() {
  local v
  for v in "$@"; do
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255))
  done
}
le32() { printf "$(le32_escapes "$@")"; }

# A DDS file's magic and header (as the public DDS_HEADER and DDS_PIXELFORMAT documentation lays them out):
# width height levels flags pitchOrLinearSize, then the pixel format's flags fourCC bits and RGBA masks.
dds_header() {
  printf 'DDS '
  le32 124 "$4" "$2" "$1" "$5" 0 "$3" 0 0 0 0 0 0 0 0 0 0 0
  le32 32 "$6" "$7" "$8" "$9" "${10}" "${11}" "${12}"
  # DDSCAPS_COMPLEX | DDSCAPS_TEXTURE | DDSCAPS_MIPMAP
  le32 $((0x401008)) 0 0 0 0
}

# Writes the images and shaders into DIR/data.
texture_fixtures() {
  local out=$1/data
  mkdir -p "$out"
  # The pattern, 64x64: red grows to the right, green downwards, and blue makes 8x8 checks. As a PNG, and as
  # a DDS file of A8R8G8B8 with its seven levels, each the average of 2x2 texels of the one above (rounded
  # to nearest), as D3DX's box filter makes them: a file that brings its levels leaves D3DX none to make.
  local pattern='for (y = 0; y < 64; y++) for (x = 0; x < 64; x++) {
                   r[x, y] = 4 * x + 2; g[x, y] = 4 * y + 2; b[x, y] = (int(x / 8) + int(y / 8)) % 2 ? 255 : 32 }'
  awk "BEGIN { $pattern"'
               print "P3\n64 64\n255"; for (y = 0; y < 64; y++) for (x = 0; x < 64; x++) print r[x, y], g[x, y], b[x, y] }' |
    pnmtopng >"$out/pattern.png"
  {
    # DDSD_CAPS | HEIGHT | WIDTH | PITCH | PIXELFORMAT | MIPMAPCOUNT; DDPF_RGB | DDPF_ALPHAPIXELS
    dds_header 64 64 7 $((0x2100F)) 256 $((0x41)) 0 32 0xFF0000 0xFF00 0xFF 0xFF000000
    LC_ALL=C awk "BEGIN { $pattern"'
      for (size = 64; size >= 1; size /= 2) {
        for (y = 0; y < size; y++) for (x = 0; x < size; x++) printf "%c%c%c%c", b[x, y], g[x, y], r[x, y], 255
        for (y = 0; y < size / 2; y++) for (x = 0; x < size / 2; x++) {
          r[x, y] = int((r[2 * x, 2 * y] + r[2 * x + 1, 2 * y] + r[2 * x, 2 * y + 1] + r[2 * x + 1, 2 * y + 1]) / 4 + 0.5)
          g[x, y] = int((g[2 * x, 2 * y] + g[2 * x + 1, 2 * y] + g[2 * x, 2 * y + 1] + g[2 * x + 1, 2 * y + 1]) / 4 + 0.5)
          b[x, y] = int((b[2 * x, 2 * y] + b[2 * x + 1, 2 * y] + b[2 * x, 2 * y + 1] + b[2 * x + 1, 2 * y + 1]) / 4 + 0.5)
        }
      } }'
  } >"$out/pattern.dds"
  # photo.jpg, 64x64, a smooth image of another look (a JPEG of sharp checks would be mostly ringing), at
  # netpbm's default quality and without chroma subsampling (see the cases below).
  awk 'BEGIN { print "P3\n64 64\n255"
               for (y = 0; y < 64; y++) for (x = 0; x < 64; x++)
                 print int(128 + 120 * sin(x / 6)), int(128 + 120 * cos((x + y) / 9)), int(3 * y + x) % 256 }' |
    pnmtojpeg -sample=1x1,1x1,1x1 >"$out/photo.jpg"
  # levels.dds, 256x256 A8R8G8B8 with its nine levels in the file, each level one colour of its own: the
  # frame shows which level every pixel reads.
  local colors=(0xFF800000 0xFFFF0000 0xFF00FF00 0xFF0000FF 0xFFFFFF00 0xFFFF00FF 0xFF00FFFF 0xFFFFFFFF 0xFF808080)
  local size=256 color
  {
    # DDSD_CAPS | HEIGHT | WIDTH | PITCH | PIXELFORMAT | MIPMAPCOUNT; DDPF_RGB | DDPF_ALPHAPIXELS
    dds_header 256 256 9 $((0x2100F)) 1024 $((0x41)) 0 32 0xFF0000 0xFF00 0xFF 0xFF000000
    for color in "${colors[@]}"; do
      # printf uses its format again for every argument: the texel, size * size times.
      printf "$(le32_escapes $((color)))%.0s" $(seq $((size * size)))
      size=$((size / 2))
    done
  } >"$out/levels.dds"
  # dxt1.dds, 16x16 DXT1 with its five levels (16 + 4 + 1 + 1 + 1 blocks): each block's two colours and
  # sixteen indices from a fixed sequence, every other block with its colours in the order that makes it
  # a block of three colours and transparent black.
  local seed=12345 i a b t bits
  {
    # DDSD_CAPS | HEIGHT | WIDTH | PIXELFORMAT | MIPMAPCOUNT | LINEARSIZE; DDPF_FOURCC "DXT1"
    dds_header 16 16 5 $((0xA1007)) 128 $((0x4)) $((0x31545844)) 0 0 0 0 0
    for ((i = 0; i < 23; i++)); do
      seed=$(((seed * 1103515245 + 12345) & 0x7FFFFFFF)) a=$((seed & 0xFFFF))
      seed=$(((seed * 1103515245 + 12345) & 0x7FFFFFFF)) b=$((seed & 0xFFFF))
      seed=$(((seed * 1103515245 + 12345) & 0x7FFFFFFF)) bits=$(((seed << 1 | seed >> 30) & 0xFFFFFFFF))
      ((a != b)) || b=$((b ^ 0x0841))
      if (((i % 2 == 0) == (a < b))); then t=$a a=$b b=$t; fi
      printf "$(le32_escapes $((a | b << 16)) "$bits")"
    done
  } >"$out/dxt1.dds"
  cat >"$out/textured-vertex.hlsl" <<'EOF'
float4x4 g_transform_modelToWorld;
float4x4 g_transform_worldToView;
float4x4 g_transform_viewToScreen;

struct VertexInput
{
    float3 position : POSITION0;
    float4 color : COLOR0;
};

struct VertexOutput
{
    float4 position : POSITION0;
    float2 uv : TEXCOORD0;
};

VertexOutput main(VertexInput input)
{
    VertexOutput output;
    float4 world = mul(float4(input.position, 1.0), g_transform_modelToWorld) - float4(0.0, 2.5, 0.0, 0.0);
    output.position = mul(mul(world, g_transform_worldToView), g_transform_viewToScreen);
    output.uv = float2(input.position.x, -(input.position.y + input.position.z)) * 0.5;
    return output;
}
EOF
  cat >"$out/textured-fragment.hlsl" <<'EOF'
float3 g_colorModifier;
sampler2D g_texture;

float4 main(float2 uv : TEXCOORD0) : COLOR0
{
    return tex2D(g_texture, uv) * float4(g_colorModifier, 1.0);
}
EOF
}

# The cases: a name, the tolerance "T P M" (at most P % of the pixels with some channel more than T away
# from our frame, and a mean channel difference below M), and the value of g_texture in the material's
# textures table.
#
# The sampler states are checked on DDS files that bring their levels. A PNG and a JPEG, whose levels D3DX
# makes, are read at their first level only (mipFilter "none"): Wine's D3DX does not make levels with the
# box filter its documentation gives as the default (D3DX_FILTER_BOX, the average of 2x2 texels) but takes
# the top-left texel of each 2x2 (level 1 of the pattern reads red 8i + 2 where the average is 8i + 4), so
# their other levels would compare Wine's D3DX with the documentation rather than our sampling with Wine's.
# The JPEG is saved without chroma subsampling: decoders may rebuild subsampled chroma as they like (with
# 4:2:0, 0.05 % of the pixels are more than 8 away, in a grid on the blocks' edges, and the mean is 0.23;
# with 4:4:4 every texel is the same).
#
# The tolerances, from what Wine's frames here give (in brackets) and what they must still refuse:
#   8 0.03 0.1  most cases [at most 0.014 % of the pixels off by more than 8 (DXT1), means up to 0.065]:
#               Wine's rasterizer covers some edge pixels otherwise, as in the untextured frame; Mesa's
#               llvmpipe filters 8-bit texels with 8-bit weights (a channel 1 to 4 away where texels
#               differ much), and rounds DXT1's interpolated colours its own way (1 away).
#   8 0.5 0.4   point [0.245 %, 0.215]: a pixel whose coordinate falls within a rounding error of a texel
#               boundary takes the texel on the other side; along the floor's seams at u = 0 and the
#               edges of the checks, one pixel in 400.
#   16 0.03 2   levels-trilinear [0 %, 1.33, at most 13 away]: Wine's level of detail comes from an
#               approximate log2, up to about 0.05 below log2 of the texel-space length; between two
#               levels of unrelated colours that shows as up to 13 of 255 (on the cube's face, at lambda
#               log2(2.217) = 1.149, ours blends 38 of 255 of the next level, Wine's 29).
# They refuse, against Wine's frames: our frame half a texel off (9.8 % over 8, mean 2.5), with a bias of
# 0.25 on the level (4.0 % and 0.27; on the levels, 23 % over 16), point for linear filtering (7.6 %),
# linear for sRGB (23 %), border for clamp (22 %), wrap for mirror (17 %), and point for linear mip
# filtering on the levels (21 % over 16).
texture_cases=(
  'trilinear 8 0.03 0.1 "data/pattern.dds"'
  'point 8 0.5 0.4 { file = "data/pattern.dds", filter = "point", mipFilter = "point" }'
  'clamp 8 0.03 0.1 { file = "data/pattern.dds", address = "clamp" }'
  'border 8 0.03 0.1 { file = "data/pattern.dds", address = "border", border = { 0.2, 0.4, 0.8, 1.0 } }'
  'mirror 8 0.03 0.1 { file = "data/pattern.dds", address = "mirror" }'
  'levels 8 0.03 0.1 { file = "data/levels.dds", mipFilter = "point" }'
  'levels-trilinear 16 0.03 2 "data/levels.dds"'
  'srgb 8 0.03 0.1 { file = "data/pattern.dds", srgb = true }'
  'dxt1 8 0.03 0.1 "data/dxt1.dds"'
  'png 8 0.03 0.1 { file = "data/pattern.png", mipFilter = "none" }'
  'jpeg 8 0.03 0.1 { file = "data/photo.jpg", mipFilter = "none" }'
)

# The material file of a case, from its value of g_texture.
texture_material() {
  cat <<EOF
return {
    shaders = { vertexShader = "data/textured-vertex.hlsl", fragmentShader = "data/textured-fragment.hlsl" },
    constants = { g_colorModifier = { 1.0, 1.0, 1.0 } },
    textures = { g_texture = $1 },
}
EOF
}

# The name .ci/wine-compiler-shim.c looks for the code of SOURCE compiled for TARGET under: the 64-bit FNV-1a
# of the target, a zero byte and the source's bytes, in hexadecimal. (Bash's arithmetic wraps modulo 2^64,
# as the hash does.)
compiled_shader_name() {
  local hash=$((0xcbf29ce484222325)) byte
  for byte in $({ printf '%s\0' "$1"; cat "$2"; } | od -An -v -tu1); do
    hash=$(((hash ^ byte) * 0x100000001b3))
  done
  printf '%016x.bin\n' "$hash"
}
