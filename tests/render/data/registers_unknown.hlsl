Texture2D<float4> mystery : register(t5, space0);
