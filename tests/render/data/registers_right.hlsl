cbuffer C_block : register(b0, space0)
{
    float4 C_eye : packoffset(c12);
};
Texture2D<float4> src : register(t0, space0);
Texture2D<float4> depth : register(t1);
RWByteAddressBuffer out_probes : register(u0, space0);
