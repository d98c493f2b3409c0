// d3d_frame: the frame of the Direct3D 12 back-end and the read-back of its
// picture.
//
// The frame's passes (scene, effects, upscaling, present, read-back copy)
// are not recorded by this back-end yet: render_frame reports each call as
// not drawn (0) with one log line per run. render_readback copies whatever
// the read-back buffer holds, packed, and returns 0 while the renderer is
// stopped, so no stale picture outlives render_shutdown.
#include "base.h"
#include "d3d_state.h"

#include <cstring>

uint8_t render_frame(const render_view* cam, const frame_params* fp, uint8_t) {
    if (!R.started || !cam || !fp) return 0;
    static bool told = false;
    if (!told) logf_("render: Direct3D 12 draws no frames in this build\n");
    told = true;
    return 0;
}

uint8_t render_readback(uint8_t* dst) {
    if (!R.started || !R.readback || !dst) return 0;
    const D3D12_SUBRESOURCE_FOOTPRINT& f = R.present_fp.Footprint;
    const int h = R.cfg.height, w = R.cfg.width;
    D3D12_RANGE range{0, (SIZE_T)((uint64_t)(h - 1) * f.RowPitch + R.present_fp.Offset + (uint64_t)w * 4)};
    void* p = nullptr;
    HRESULT hr = R.readback->Map(0, &range, &p);
    if (FAILED(hr) || !p) {
        logf_("render: the picture cannot be read back (0x%08lX, device 0x%08lX; pitch %u x %d rows, buffer %llu, "
              "offset %llu)\n",
              (unsigned long)hr, (unsigned long)R.device->GetDeviceRemovedReason(), f.RowPitch, h,
              (unsigned long long)R.readback_bytes, (unsigned long long)R.present_fp.Offset);
        return 0;
    }
    for (int y = 0; y < h; y++)
        memcpy(dst + (size_t)y * (size_t)w * 4, (const uint8_t*)p + R.present_fp.Offset + (size_t)y * f.RowPitch,
               (size_t)w * 4);
    D3D12_RANGE none{0, 0};
    R.readback->Unmap(0, &none);
    return 1;
}
