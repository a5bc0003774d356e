float4 main(float4 color : COLOR0) : COLOR0
{
    return color;
}
