// hdr_display_win: the display query of hdr_display.h through DXGI: the
// window's nearest monitor, then every output of every adapter (from index
// 0 until the enumeration stops); the version-6 interface of each output on
// that monitor gives its colour space and luminance, the last one
// deciding. Windows builds only.
#ifdef _WIN32

#include "hdr_display.h"

#include <windows.h>

#include <dxgi1_6.h>

namespace {

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

uint8_t hdr_display(void* window, float* peak) {
    if (!window) return 0;
    HMONITOR monitor = MonitorFromWindow((HWND)window, MONITOR_DEFAULTTONEAREST);
    IDXGIFactory1* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), (void**)&factory)) || !factory) return 0;
    uint8_t hdr = 0;
    IDXGIAdapter1* adapter = nullptr;
    for (UINT a = 0; SUCCEEDED(factory->EnumAdapters1(a, &adapter)); a++) {
        IDXGIOutput* output = nullptr;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, &output)); o++) {
            DXGI_OUTPUT_DESC desc;
            IDXGIOutput6* output6 = nullptr;
            if (SUCCEEDED(output->GetDesc(&desc)) && desc.Monitor == monitor &&
                SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput6), (void**)&output6))) {
                DXGI_OUTPUT_DESC1 desc1;
                if (SUCCEEDED(output6->GetDesc1(&desc1))) {
                    hdr = desc1.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 ? 1 : 0;
                    if (peak) *peak = desc1.MaxLuminance > HDR_PEAK_REPORTED_MIN ? desc1.MaxLuminance : HDR_PEAK_DEFAULT;
                }
                release(output6);
            }
            release(output);
        }
        release(adapter);
    }
    release(factory);
    return hdr;
}

#endif  // _WIN32
