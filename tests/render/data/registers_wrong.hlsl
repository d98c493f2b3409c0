cbuffer C_block : register(b0, space0)
{
    float4 C_eye : packoffset(c12);
};
Texture2D<float4> src : register(t16, space0);
Texture2D<float4> ui : register(t2, space0);
