// menu_draw: the options menu's layout, drawing, hit tests, text fitting and
// layout dump (see menu_draw.h).
//
// Inputs: the host's texts (read up to 223 characters each, the title up to
// 63, for at most 160 rows), its slider fractions and tab names, the pointer
// in frame pixels. Everything drawn goes through the overlay (clipped) and,
// for smooth text, st_draw (clipped to the host's frame); the composition is
// clipped to both. Layout numbers are in overlay pixels at scale 3 unless a
// name says frame pixels.
#include "menu_draw.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base.h"
#include "panels.h"
#include "smoothtext.h"
#include "ui.h"
#include "ui_plan.h"

namespace {

constexpr int TITLE_MAX = 64;
constexpr int PANEL_W_MAX = 308;
constexpr int PANEL_INSET = 8;     // the panel is this much narrower than W
constexpr int ROW_PITCH = 15;
constexpr int ROW_HIT_H = 14;
constexpr int ROWS_MIN = 3;
constexpr int ROWS_RESERVED_H = 116;  // overlay rows kept for title, footer and margins
constexpr int PANEL_CHROME_H = 72;    // panel height besides the tabs and the rows
constexpr int HEADER_H = 21;
constexpr int ROWS_BELOW_TABS = 22;
constexpr int TAB_ROW_PITCH = 13;
constexpr int TAB_H = 12;
constexpr int TAB_PAD = 8;
constexpr int TAB_ROW_MARGIN = 18;
constexpr int TRACK_W = 5;
constexpr int TRACK_FROM_RIGHT = 18;
constexpr int TRACK_GRIP = 2;   // the track answers this far left of it and right up to +7
constexpr int TRACK_GRIP_RIGHT = 7;
constexpr int THUMB_MIN_H = 8;
constexpr int WHEEL_ROWS = 3;
constexpr int SLIDER_MIN_W = 23;
constexpr int SLIDER_GRIP = 3;
constexpr int MENU_CURSOR = 10;
constexpr unsigned DIM_ALPHA = 140;
constexpr unsigned RULE_ALPHA = 160;
constexpr unsigned TRACK_ALPHA = 200;
constexpr int HELP_LINES = 3;

// Smooth sizes in frame pixels.
constexpr int PX_ROW = 25;
constexpr int PX_TAB = 21;
constexpr int PX_TITLE = 31;
constexpr int PX_FOOT = 22;
constexpr int PX_HELP = 20;
constexpr int SMOOTH_SHADOW = 2;
constexpr int STYLE_REGULAR = 0, STYLE_SEMIBOLD = 1;

constexpr ui_rgb SOLID_FILL = {26, 16, 10};
constexpr ui_rgb GOLD_DIM = {120, 96, 40};  // borders, rules, slider bars
constexpr ui_rgb TAB_OPEN = {96, 74, 26};
constexpr ui_rgb TAB_HOVER = {72, 54, 28};
constexpr ui_rgb TAB_IDLE = {44, 30, 18};
constexpr ui_rgb GOLD = {255, 220, 60};  // open tab, values, footer, lit knob and thumb
constexpr ui_rgb PALE = {207, 207, 223};  // bitmap labels, closed tabs, help
constexpr ui_rgb TITLE_GOLD = {232, 190, 40};
constexpr ui_rgb TRACK = {40, 28, 16};
constexpr ui_rgb THUMB = {210, 170, 40};
constexpr ui_rgb SMOOTH_LABEL = {228, 228, 240};
constexpr ui_rgb SMOOTH_PALE = {216, 216, 228};

struct box {
    int x = 0, y = 0, w = 0, h = 0;
};
bool box_holds(const box& b, int x, int y) {
    return b.w > 0 && x >= b.x && int64_t(x) < int64_t(b.x) + b.w && y >= b.y && int64_t(y) < int64_t(b.y) + b.h;
}

// ---- state kept between calls ----
int menu_top, menu_rows_n, menu_vis;
bool menu_drag;
int menu_drag_dy;
bool menu_bar;
box menu_track;
int menu_thumb_y, menu_thumb_h;
int menu_last_n = -1, menu_last_sel = -1;
bool md_solid = true;
int md_nfrac;
float md_frac[MENU_ROWS_MAX];
int md_sx0[MENU_ROWS_MAX], md_sx1[MENU_ROWS_MAX], md_sy[MENU_ROWS_MAX];
int md_tab_n, md_tab_open;
char md_tab_name[MENU_TABS_MAX][MENU_TAB_NAME];
box md_tab_box[MENU_TABS_MAX];
// Each row's value as fitted for drawing, with widths in frame pixels.
struct row_fit {
    char value[MENU_TEXT];
    int value_w, room, label_w, size;
};
row_fit md_row_fit[MENU_ROWS_MAX];
bool md_dump_have;
uint32_t md_dump_last;
// The menu's picture and the pointer's as last drawn; whether the common
// inputs were the same after the menu's last drawing as before it.
ui_plan md_plan, md_pointer_plan;
ui_key md_key, md_common;
bool md_steady;

// ---- scratch of one drawing ----
struct row_text {
    char label[MENU_TEXT];  // without the heading's "#"
    char value[MENU_TEXT];
    bool heading;
};
row_text g_row[MENU_ROWS_MAX];

// Copies up to size - 1 bytes, reading the source no further than that.
void copy_text(char* dst, size_t size, const char* src) {
    size_t i = 0;
    if (src)
        for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
}
void upper(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}
int ceil_div3(int v) { return v > 0 ? (v + MENU_SCALE - 1) / MENU_SCALE : 0; }
int clampi(int64_t v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }
uint32_t pack(ui_rgb c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
void fill(int x, int y, int w, int h, ui_rgb c, unsigned alpha = 255) { ui_fill(x, y, w, h, c.r, c.g, c.b, uint8_t(alpha)); }
void text0(const char* s, int x, int y, ui_rgb c) { ui_text(UI_FONT_SMALL, s, x, y, c.r, c.g, c.b); }

// Smooth text straight into the frame: a black shadow, then the colour.
void smooth_text(const ui_target& frame, int x, int y, int style, int px, const char* s, ui_rgb c) {
    st_draw_to(frame, x + SMOOTH_SHADOW, y + SMOOTH_SHADOW, style, px, s, 0);
    st_draw_to(frame, x, y, style, px, s, pack(c));
}

// "%.*s<dots>%s": the first `head` and the last `tail` characters of `s`
// (of length n) around the dots.
void cut_middle(const char* s, int n, int head, int tail, const char* dots, char* out) {
    snprintf(out, MENU_TEXT, "%.*s%s%s", head, s, dots, s + (n - tail));
}

// ---- layout ----

struct layout {
    int Ow = 0, Oh = 0;
    int W = 0, M = 0, y0 = 0, PH = 0;
    int tabs_h = 0, header = HEADER_H, tab_rows = 0;
    int I = 0, vis = 0, area = 0, rows_y = 0;
    bool bar = false;
    int bw = 0;
    int tab_w[MENU_TABS_MAX] = {}, tab_row[MENU_TABS_MAX] = {};
};

int tab_text_width(int i, bool smooth) {
    if (smooth) return ceil_div3(st_width(STYLE_SEMIBOLD, PX_TAB, md_tab_name[i]));
    char up[MENU_TAB_NAME];
    copy_text(up, sizeof up, md_tab_name[i]);
    upper(up);
    return ui_text_width(UI_FONT_SMALL, up);
}

// Places the tabs into rows no wider than the panel allows, in order.
void place_tabs(layout& L, bool smooth) {
    if (md_tab_n <= 0) return;
    int64_t d = 0;
    int widest = 0;
    for (int i = 0; i < md_tab_n; i++) {
        int t = tab_text_width(i, smooth);
        L.tab_w[i] = t + TAB_PAD;
        d += t + TAB_PAD + 1;
        if (L.tab_w[i] > widest) widest = L.tab_w[i];
    }
    int64_t limit = L.W - TAB_ROW_MARGIN;
    if (limit < 1) limit = 1;
    if (d > limit) {
        int64_t per_row = d / ((d + limit - 1) / limit) + widest / 2;
        if (per_row < limit) limit = per_row;
    }
    int64_t r = 0;
    int row = 0;
    for (int i = 0; i < md_tab_n; i++) {
        const int tw = L.tab_w[i];
        if (r == 0) {
            r = 1;
        } else if (r + tw > limit) {
            row++;
            r = 1;
        } else {
            r += 1;
        }
        r += tw;
        L.tab_row[i] = row;
    }
    L.tab_rows = row + 1;
    L.tabs_h = TAB_ROW_PITCH * L.tab_rows + 3;
    L.header = TAB_ROW_PITCH * L.tab_rows + HEADER_H;
}

layout lay_out(int Ow, int Oh, int count, bool smooth) {
    layout L;
    L.Ow = Ow;
    L.Oh = Oh;
    L.W = Ow < PANEL_W_MAX ? Ow : PANEL_W_MAX;
    place_tabs(L, smooth);
    int cap = (Oh - L.tabs_h - ROWS_RESERVED_H) / ROW_PITCH;
    L.I = cap > ROWS_MIN ? cap : ROWS_MIN;
    L.vis = count < L.I ? count : L.I;
    L.bar = L.I < count;
    L.area = ROW_PITCH * (md_tab_n > 0 ? L.I : L.vis);
    L.PH = L.tabs_h + L.area + PANEL_CHROME_H;
    L.M = (Ow - (L.W - PANEL_INSET)) / 2;
    L.y0 = (Oh - L.PH) / 2 > 0 ? (Oh - L.PH) / 2 : 0;
    L.rows_y = L.y0 + L.tabs_h + ROWS_BELOW_TABS;
    L.bw = L.bar ? L.W - 26 : L.W - 16;
    return L;
}

bool is_heading(int row, int rows) { return row >= 0 && row < rows && g_row[row].heading; }

// The view follows the host's selection when it changes.
void follow_selection(const layout& L, int count, int rows, int sel) {
    if (count != menu_last_n) {
        menu_top = 0;
        menu_last_sel = -1;
        menu_last_n = count;
    }
    if (sel != menu_last_sel && sel >= 0) {
        if (sel < menu_top) {
            menu_top = sel;
            if (is_heading(sel - 1, rows)) menu_top = sel - 1;
        } else if (int64_t(sel) >= int64_t(menu_top) + L.vis) {
            menu_top = clampi(int64_t(sel) - L.vis + 1, 0, 0x7FFFFFFF);
        }
        if (menu_top == sel && is_heading(sel - 1, rows)) menu_top = sel - 1;
    }
    menu_last_sel = sel;
}

// The scroll bar's track and thumb; a drag moves the view with the pointer.
void place_scroll_bar(const layout& L, int count, int py) {
    const int track = ROW_PITCH * L.vis - 1;
    const int64_t e = L.bar ? int64_t(track) * L.vis / count : track;
    if (menu_drag && L.bar) {
        const int64_t span = track - e;
        double top = 0;
        if (span > 0) top = double(count - L.vis) * double(int64_t(py) - menu_drag_dy - L.rows_y) / double(span) + 0.5;
        menu_top = top < 0 ? int(top) : top > double(count) ? count : int(top);
    }
    menu_top = clampi(menu_top, 0, count - L.vis);
    menu_thumb_y = L.bar ? int(L.rows_y + int64_t(menu_top) * (track - e) / (count - L.vis)) : L.rows_y;
    menu_thumb_h = e > THUMB_MIN_H ? int(e) : THUMB_MIN_H;
    menu_bar = L.bar;
    menu_track = box{L.M + L.W - TRACK_FROM_RIGHT, L.rows_y, TRACK_W, track};
    menu_rows_n = count;
    menu_vis = L.vis;
}

// Fits every row's value beside its label; widths in frame pixels.
void fit_rows(const layout& L, int rows, bool smooth) {
    const int shared = MENU_SCALE * (L.bw - 20);
    for (int i = 0; i < rows; i++) {
        row_fit& f = md_row_fit[i];
        const row_text& t = g_row[i];
        f = row_fit{};
        f.size = PX_ROW;
        const bool no_value = t.heading || !t.value[0];
        if (smooth) {
            f.label_w = st_width(STYLE_SEMIBOLD, PX_ROW, t.label);
            f.room = shared - f.label_w;
            if (!no_value) {
                menu_fit(t.value, PX_ROW, f.room, f.value, &f.size);
                f.value_w = st_width(STYLE_REGULAR, f.size, f.value);
            }
        } else {
            char up[MENU_TEXT];
            copy_text(up, sizeof up, t.label);
            upper(up);
            f.label_w = MENU_SCALE * ui_text_width(UI_FONT_SMALL, up);
            f.room = shared - f.label_w;
            if (!no_value) {
                menu_fit_orig(t.value, f.room / MENU_SCALE, f.value);
                f.value_w = MENU_SCALE * ui_text_width(UI_FONT_SMALL, f.value);
            }
        }
    }
}

// The text of the footer and its help lines.
struct footer {
    int row = -1;
    char text[MENU_TEXT] = {};
    int size = PX_FOOT;
    char help[HELP_LINES][MENU_TEXT] = {};
    int help_n = 0;
};

void fill_footer(footer& F, const layout& L, int row, int rows, const char* const* helps, bool smooth) {
    if (row < 0 || row >= rows || g_row[row].heading) return;
    F.row = row;
    const row_text& t = g_row[row];
    char full[MENU_TEXT];
    if (t.value[0])
        snprintf(full, sizeof full, "%s: %s", t.label, t.value);
    else
        copy_text(full, sizeof full, t.label);
    const int room = L.W - 24;
    if (smooth)
        menu_fit(full, PX_FOOT, MENU_SCALE * room, F.text, &F.size);
    else
        menu_fit_orig(full, room, F.text);
    const char* help = helps ? helps[row] : nullptr;
    char help_text[MENU_TEXT];
    copy_text(help_text, sizeof help_text, help);
    F.help_n = menu_wrap(help_text, smooth, PX_HELP, smooth ? MENU_SCALE * room : room, F.help);
}

// ---- the layout dump ----

// Appends formatted text to `out`.
void addf(std::string& out, const char* format, ...) QZ_PRINTF_LIKE(2, 3);
void addf(std::string& out, const char* format, ...) {
    char line[4 * MENU_TEXT + 128];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0) out.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

void dump_layout(const layout& L, const footer& F, int fw, int fh, bool smooth, const char* title,
                 const char* const* labels, const char* const* values, int count, int rows, int sel) {
    const char* path = env_get("QZVIEW_MENU_DUMP");
    if (!path || !*path) return;
    uint32_t h = (uint32_t(count) << 16) ^ ((uint32_t(smooth) << 30) | 0x811c9dc5u) ^ (uint32_t(menu_top) << 8) ^
                 (uint32_t(md_tab_open) << 24) ^ (uint32_t(md_tab_n) << 4) ^ uint32_t(sel);
    for (int i = 0; i < rows; i++) {
        for (const char* s : {labels[i], values ? values[i] : nullptr}) {
            if (!s) continue;
            for (int k = 0; k < MENU_TEXT - 1 && s[k]; k++) {
                h ^= uint8_t(s[k]);
                h *= 16777619u;
            }
        }
    }
    if (md_dump_have && h == md_dump_last) return;
    md_dump_have = true;
    md_dump_last = h;
    const bool tab_valid = md_tab_n > 0 && md_tab_open >= 0 && md_tab_open < md_tab_n;
    if (tab_valid) fprintf(stderr, "menu: tab %d of %d %s\n", md_tab_open, md_tab_n, md_tab_name[md_tab_open]);
    auto shown = [&](int i) { return i >= menu_top && int64_t(i) < int64_t(menu_top) + L.vis; };
    if (sel >= 0 && sel < rows)
        fprintf(stderr, "menu: sel %d head %d shown %d %s = %s\n", sel, g_row[sel].heading ? 1 : 0, shown(sel) ? 1 : 0,
                g_row[sel].label, g_row[sel].value);

    std::string out;
    char title_text[MENU_TEXT];
    copy_text(title_text, sizeof title_text, title);
    addf(out, "panel\t%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s\t%s\n", MENU_SCALE * L.M, MENU_SCALE * L.y0,
             MENU_SCALE * (L.W - PANEL_INSET), MENU_SCALE * L.PH, fw, fh, smooth ? "smooth" : "original",
             smooth ? st_font_name() : "FONT_SMALL", title_text);
    for (int i = 0; i < md_tab_n; i++) {
        const box& b = md_tab_box[i];
        addf(out, "tab\t%d\t%d\t%s\t%d\t%d\t%d\t%d\n", i, i == md_tab_open ? 1 : 0, md_tab_name[i],
                 MENU_SCALE * b.x, MENU_SCALE * b.y, MENU_SCALE * b.w, MENU_SCALE * b.h);
    }
    for (int i = 0; i < rows; i++) {
        const row_fit& f = md_row_fit[i];
        addf(out, "row\t%d\t%d\t%d\t%s\t%s\t%s\t%d\t%d\t%d\n", i, g_row[i].heading ? 1 : 0, shown(i) ? 1 : 0,
                 g_row[i].label, g_row[i].value, f.value, f.value_w, f.room, f.label_w);
    }
    addf(out, "sel\t%d\nfoot1\t%s\nfoot2\t", sel, F.text);
    for (int k = 0; k < F.help_n; k++) {
        if (k) out += " | ";
        out += F.help[k];
    }
    out += "\n";
    FILE* f = fopen_native(path, "w");
    bool ok = f != nullptr;
    if (f) {
        ok = fwrite(out.data(), 1, out.size(), f) == out.size();
        ok = fclose(f) == 0 && ok;
    }
    if (!ok) fprintf(stderr, "menu: cannot write the layout file %s\n", path);
}

// ---- drawing ----

// The menu's layout for a call, with what the pointer lights: the state
// kept between calls follows the call (the view, a thumb drag, the tab
// boxes) as drawing it would make it follow.
struct menu_frame {
    bool room = false;  // the frame has room for the menu
    bool smooth = false;
    int rows = 0, px = 0, py = 0;
    layout L;
    int hovered = -1;    // the row under the pointer
    int tab_lit = -1;    // the tab under the pointer
    bool thumb_lit = false;
};

// The overlay is at the menu's scale.
menu_frame prepare(int fw, int fh, int smooth_wanted, const char* const* labels, const char* const* values, int count,
                   int sel, int mx, int my) {
    menu_frame P;
    P.smooth = smooth_wanted && st_usable();
    P.rows = count < MENU_ROWS_MAX ? count : MENU_ROWS_MAX;
    for (int i = 0; i < P.rows; i++) {
        row_text& t = g_row[i];
        const char* label = labels[i] ? labels[i] : "";
        t.heading = label[0] == '#';
        copy_text(t.label, sizeof t.label, t.heading ? label + 1 : label);
        copy_text(t.value, sizeof t.value, values ? values[i] : nullptr);
    }
    const ui_surface* O = ui_overlay();
    const int Ow = O->w < fw / MENU_SCALE ? O->w : fw / MENU_SCALE;
    const int Oh = O->h < fh / MENU_SCALE ? O->h : fh / MENU_SCALE;
    if (Ow <= 0 || Oh <= 0) return P;
    P.room = true;
    const int px = P.px = mx / MENU_SCALE, py = P.py = my / MENU_SCALE;
    const layout L = P.L = lay_out(Ow, Oh, count, P.smooth);
    follow_selection(L, count, P.rows, sel);
    place_scroll_bar(L, count, py);
    // Tabs, row by row, each row centred in the panel.
    for (int i = 0; i < md_tab_n; i++) md_tab_box[i] = box{};
    for (int row = 0; row < L.tab_rows && md_tab_n > 0; row++) {
        int width = -1;
        for (int i = 0; i < md_tab_n; i++)
            if (L.tab_row[i] == row) width += L.tab_w[i] + 1;
        int x = L.M + ((L.W - PANEL_INSET) - width) / 2;
        const int y = L.y0 + HEADER_H + TAB_ROW_PITCH * row;
        for (int i = 0; i < md_tab_n; i++) {
            if (L.tab_row[i] != row) continue;
            md_tab_box[i] = box{x, y, L.tab_w[i], TAB_H};
            if (box_holds(md_tab_box[i], px, py) && P.tab_lit < 0) P.tab_lit = i;
            x += L.tab_w[i] + 1;
        }
    }
    P.thumb_lit = L.bar && px >= menu_track.x - TRACK_GRIP && px < menu_track.x + TRACK_GRIP_RIGHT && py >= menu_thumb_y &&
                  int64_t(py) < int64_t(menu_thumb_y) + menu_thumb_h;
    for (int j = 0; j < L.vis && !menu_drag && P.hovered < 0; j++) {
        const int i = menu_top + j, ty = L.rows_y + ROW_PITCH * j;
        if (i >= P.rows) break;
        if (!g_row[i].heading && px >= L.M + 4 && px < L.M + 4 + L.bw && py >= ty && py < ty + ROW_HIT_H) P.hovered = i;
    }
    return P;
}

// Whether the drawing of each row of the view (all but headings) and of
// the footer wrote only in its own band: a row whose drawing stays in its
// band can be lit or unlit by recording that band alone (lit_bands).
struct band_watch {
    bool row[MENU_ROWS_MAX] = {};
    bool footer = false;
};
band_watch md_bands;  // the kept picture's

// Whether the writes watched since ui_writes_watch stayed in frame rows
// [y0, y1).
bool watch_inside(int64_t y0, int64_t y1) {
    int bx0, by0, bx1, by1;
    return !ui_writes_box(&bx0, &by0, &bx1, &by1) || (by0 >= y0 && by1 < y1);
}

// Draws the menu of a prepared call, all but the pointer, on the cleared
// overlay at the menu's scale, noting in w (unless null) which drawings
// stayed in their bands; leaves the overlay cleared.
void draw_panel(const ui_target& frame, const menu_frame& P, const char* title, const char* const* labels,
                const char* const* values, const char* const* helps, int count, int sel, band_watch* w) {
    const int fw = frame.w, fh = frame.h;
    const bool smooth = P.smooth;
    const int rows = P.rows;
    ui_surface* O = ui_overlay();
    const layout& L = P.L;
    const int M = L.M, W = L.W, y0 = L.y0, bw = L.bw;

    // Background.
    fill(0, 0, O->w, O->h, {0, 0, 0}, DIM_ALPHA);
    if (md_solid) {
        fill(M, y0, W - PANEL_INSET, L.PH, SOLID_FILL);
        fill(M, y0, W - PANEL_INSET, 1, GOLD_DIM);
        fill(M, y0 + L.PH - 1, W - PANEL_INSET, 1, GOLD_DIM);
        fill(M, y0, 1, L.PH, GOLD_DIM);
        fill(M + W - PANEL_INSET - 1, y0, 1, L.PH, GOLD_DIM);
    } else {
        ui_leather(M, y0, W - PANEL_INSET, L.PH);
    }

    // Tabs.
    for (int i = 0; i < md_tab_n; i++) {
        const box& b = md_tab_box[i];
        if (b.w <= 0) continue;
        const bool open = i == md_tab_open;
        fill(b.x, b.y, b.w, b.h, open ? TAB_OPEN : i == P.tab_lit ? TAB_HOVER : TAB_IDLE);
        if (open) fill(b.x, b.y + 10, b.w, 2, GOLD);
        if (!smooth) {
            char up[MENU_TAB_NAME];
            copy_text(up, sizeof up, md_tab_name[i]);
            upper(up);
            text0(up, b.x + 4, b.y + 3, open ? GOLD : PALE);
        }
    }
    fill(M + 6, y0 + L.header, W - 20, 1, GOLD_DIM, RULE_ALPHA);

    // Scroll bar.
    if (L.bar) {
        const box& t = menu_track;
        fill(t.x, t.y, t.w, t.h, TRACK, TRACK_ALPHA);
        fill(t.x, menu_thumb_y, t.w, menu_thumb_h, menu_drag || P.thumb_lit ? GOLD : THUMB);
    }

    // Title.
    char title_text[TITLE_MAX];
    copy_text(title_text, sizeof title_text, title);
    if (!smooth) {
        upper(title_text);
        const int tw = ui_text_width(UI_FONT_NORMAL, title_text);
        ui_text(UI_FONT_NORMAL, title_text, M + ((W - PANEL_INSET) - tw) / 2, y0 + 7, TITLE_GOLD.r, TITLE_GOLD.g,
                TITLE_GOLD.b);
    }

    // Rows.
    fit_rows(L, rows, smooth);
    memset(md_sx0, 0, sizeof md_sx0);
    memset(md_sx1, 0, sizeof md_sx1);
    memset(md_sy, 0, sizeof md_sy);
    for (int j = 0; j < L.vis; j++) {
        const int i = menu_top + j;
        if (i >= rows) break;
        const int ty = L.rows_y + ROW_PITCH * j;
        const row_text& t = g_row[i];
        const row_fit& f = md_row_fit[i];
        char up[MENU_TEXT];
        copy_text(up, sizeof up, t.label);
        upper(up);
        if (t.heading) {
            fill(M + 6, ty + 13, bw - 4, 1, GOLD_DIM, RULE_ALPHA);
            if (!smooth) text0(up, M + 7, ty + 5, TITLE_GOLD);
            continue;
        }
        const bool lit = i == P.hovered || i == sel;
        if (w) ui_writes_watch();
        ui_button(M + 4, ty, bw, lit ? 1 : 0);
        if (!smooth) {
            text0(up, M + 9, ty + 5, PALE);
            text0(f.value, M + bw - 2 - ui_text_width(UI_FONT_SMALL, f.value), ty + 5, GOLD);
        }
        if (i < md_nfrac && md_frac[i] >= 0) {
            const int x0a = M + 4 + bw * 48 / 100, x0b = M + 14 + ceil_div3(f.label_w);
            const int x1a = M + bw - 42, x1b = M + bw - 7 - ceil_div3(f.value_w);
            const int x0 = x0a > x0b ? x0a : x0b, x1 = x1a < x1b ? x1a : x1b;
            if (x1 - x0 > SLIDER_MIN_W) {
                const float fr = md_frac[i] < 1 ? md_frac[i] : 1;
                const int len = int(float(x1 - x0 - 3) * fr + 0.5f);
                fill(x0, ty + 5, x1 - x0, 4, GOLD_DIM);
                fill(x0 + 1, ty + 6, x1 - x0 - 2, 2, SOLID_FILL);
                fill(x0 + 1, ty + 6, len, 2, THUMB);
                fill(x0 + len, ty + 2, 3, 10, lit ? GOLD : TITLE_GOLD);
                md_sx0[i] = x0;
                md_sx1[i] = x1;
                md_sy[i] = ty;
            }
        }
        if (w) w->row[i] = watch_inside(int64_t(MENU_SCALE) * ty, int64_t(MENU_SCALE) * (ty + ROW_PITCH));
    }

    // Footer.
    const int yf = L.rows_y + L.area;
    if (w) ui_writes_watch();
    fill(M + 6, yf + 2, W - 20, 1, GOLD_DIM, RULE_ALPHA);
    footer F;
    fill_footer(F, L, P.hovered >= 0 ? P.hovered : sel, rows, helps, smooth);
    if (!smooth && F.row >= 0) {
        text0(F.text, M + 8, yf + 7, GOLD);
        for (int k = 0; k < F.help_n; k++) text0(F.help[k], M + 8, yf + 18 + 10 * k, PALE);
    }
    if (w) w->footer = watch_inside(int64_t(MENU_SCALE) * yf, INT64_MAX);

    ui_compose_to(frame, UI_COMPOSE_KEEP_TRANSPARENT, 0, 0, O->w, O->h, 256);
    ui_text_apply_to(frame, 256);

    if (smooth) {
        const int S = MENU_SCALE;
        const int tw = st_width(STYLE_SEMIBOLD, PX_TITLE, title_text);
        smooth_text(frame, S * M + S * (W - PANEL_INSET) / 2 - tw / 2,
                    S * y0 + (66 - st_height(STYLE_SEMIBOLD, PX_TITLE)) / 2, STYLE_SEMIBOLD, PX_TITLE, title_text, TITLE_GOLD);
        for (int i = 0; i < md_tab_n; i++) {
            const box& b = md_tab_box[i];
            if (b.w <= 0) continue;
            const int nw = st_width(STYLE_SEMIBOLD, PX_TAB, md_tab_name[i]);
            smooth_text(frame, S * b.x + (S * b.w - nw) / 2, S * b.y + (30 - st_height(STYLE_SEMIBOLD, PX_TAB)) / 2,
                        STYLE_SEMIBOLD, PX_TAB, md_tab_name[i], i == md_tab_open ? GOLD : SMOOTH_PALE);
        }
        const int label_h = st_height(STYLE_REGULAR, PX_ROW);
        for (int j = 0; j < L.vis; j++) {
            const int i = menu_top + j;
            if (i >= rows) break;
            const int ty = L.rows_y + ROW_PITCH * j;
            const int top = S * ty + (42 - label_h) / 2;
            const row_text& t = g_row[i];
            if (t.heading) {
                smooth_text(frame, S * (M + 7), top - 3, STYLE_SEMIBOLD, PX_ROW, t.label, TITLE_GOLD);
                continue;
            }
            smooth_text(frame, S * (M + 9), top, STYLE_SEMIBOLD, PX_ROW, t.label, SMOOTH_LABEL);
            const row_fit& f = md_row_fit[i];
            if (f.value[0])
                smooth_text(frame, S * (M + bw - 2) - f.value_w, S * ty + (42 - st_height(STYLE_REGULAR, f.size)) / 2,
                            STYLE_REGULAR, f.size, f.value, GOLD);
        }
        if (F.row >= 0) {
            smooth_text(frame, S * (M + 8), S * (yf + 5), STYLE_REGULAR, F.size, F.text, GOLD);
            for (int k = 0; k < F.help_n; k++)
                smooth_text(frame, S * (M + 8), S * (yf + 16) + 30 * k, STYLE_REGULAR, PX_HELP, F.help[k], SMOOTH_PALE);
        }
    }

    dump_layout(L, F, fw, fh, smooth, title, labels, values, count, rows, sel);
}

// Draws cursor 10 at overlay (px, py) on the cleared overlay at the menu's
// scale.
void draw_pointer(const ui_target& frame, int px, int py) {
    ui_cursor(MENU_CURSOR, px, py);
    // Only the cursor's picture can lie around the pointer (its hot spot
    // is inside it): compose that box.
    if (const ui_picture* c = ui_pic("ui\\cursors", MENU_CURSOR))
        ui_compose_to(frame, UI_COMPOSE_PLAIN, clampi(int64_t(px) - c->width, INT32_MIN, INT32_MAX),
                      clampi(int64_t(py) - c->height, INT32_MIN, INT32_MAX), 2 * c->width, 2 * c->height, 256);
    ui_text_apply_to(frame, 256);
}

// Everything the menu's picture depends on: the call's arguments and
// texts (as far as they are read), the tab and thumb the pointer lights,
// the state kept between calls as the call left it, the layout file's name,
// what every interface picture shares (from the offset returned), and last
// the row the pointer lights. The pointer itself is drawn apart.
size_t rows_key(ui_key& key, const menu_frame& P, int fw, int fh, const char* title, const char* const* labels,
                const char* const* values, const char* const* helps, int count, int sel) {
    key.clear();
    for (int v : {fw, fh, P.smooth ? 1 : 0, count, sel, P.tab_lit, P.thumb_lit ? 1 : 0}) key.add(int32_t(v));
    key.text(title, TITLE_MAX - 1);
    for (int i = 0; i < P.rows; i++) {
        const char* label = labels[i];
        // A heading's text is read from after its "#".
        key.text(label, label && label[0] == '#' ? MENU_TEXT : MENU_TEXT - 1);
        key.text(values ? values[i] : nullptr, MENU_TEXT - 1);
        key.text(helps ? helps[i] : nullptr, MENU_TEXT - 1);
    }
    for (int v : {menu_top, menu_drag ? 1 : 0, md_solid ? 1 : 0, md_nfrac, md_tab_n, md_tab_open}) key.add(int32_t(v));
    key.add(md_frac, sizeof(float) * size_t(md_nfrac));
    for (int i = 0; i < md_tab_n; i++) key.text(md_tab_name[i], MENU_TAB_NAME);
    key.text(env_get("QZVIEW_MENU_DUMP"), 4096);
    const size_t common_at = key.bytes.size();
    ui_key_common(key);
    key.add(int32_t(P.hovered));
    return common_at;
}

// Whether the common inputs are still those of the key (from common_at on,
// up to the lit row).
bool common_still(const ui_key& key, size_t common_at) {
    md_common.clear();
    ui_key_common(md_common);
    const size_t n = key.bytes.size() - sizeof(int32_t) - common_at;
    return md_common.bytes.size() == n && memcmp(md_common.bytes.data(), key.bytes.data() + common_at, n) == 0;
}

// What changes when only the row the pointer lights does: the bands to
// record again (those of the rows lit and unlit, the footer's when it names
// another row), and those rows and the footer, whose drawings must stay in
// their bands.
struct lit_change {
    ui_plan_box boxes[3];
    int n = 0;
    int row[2] = {-1, -1};
    bool footer = false;
    // Whether those drawings stayed in their bands when w was watched.
    bool inside(const band_watch& w) const {
        return (row[0] < 0 || w.row[row[0]]) && (row[1] < 0 || w.row[row[1]]) && (!footer || w.footer);
    }
};

// Whether the kept picture differs from this call's (key) only in the row
// the pointer lights, with the drawings that change staying in their bands
// there; c says what changes.
bool lit_bands(const menu_frame& P, const ui_key& key, int fw, int fh, int sel, lit_change& c) {
    const std::vector<uint8_t>& kept = md_plan.key.bytes;
    const size_t rest = key.bytes.size() - sizeof(int32_t);
    if (!md_steady || !md_plan.ready || md_plan.missed || kept.size() != key.bytes.size() ||
        memcmp(kept.data(), key.bytes.data(), rest) != 0)
        return false;
    int32_t was;
    memcpy(&was, kept.data() + rest, sizeof was);
    const int now = P.hovered;
    const layout& L = P.L;
    int k = 0;
    for (int r : {int(was), now}) {
        const int j = r - menu_top;
        // A row lit by the selection either way, or not in view, looks the same.
        if (r < 0 || r == sel || r >= P.rows || j < 0 || j >= L.vis || r == c.row[0]) continue;
        c.boxes[c.n++] = ui_plan_box{0, MENU_SCALE * (L.rows_y + ROW_PITCH * j), fw, MENU_SCALE * (L.rows_y + ROW_PITCH * (j + 1))};
        c.row[k++] = r;
    }
    if ((was >= 0 ? was : sel) != (now >= 0 ? now : sel)) {
        c.boxes[c.n++] = ui_plan_box{0, MENU_SCALE * (L.rows_y + L.area), fw, fh};
        c.footer = true;
    }
    return c.inside(md_bands);
}

// The menu's picture in parts: a band for each row of the view, the footer
// below and the rest above, so that a call that lights another row, moves
// a slider or changes one value records those rows again, not the panel.
void plan_cuts(const layout& L) {
    int32_t cuts[MENU_ROWS_MAX + 2];
    int n = 0;
    const int vis = L.vis < MENU_ROWS_MAX ? L.vis : MENU_ROWS_MAX;
    for (int j = 0; j <= vis; j++) cuts[n++] = int32_t(MENU_SCALE * (L.rows_y + ROW_PITCH * j));
    cuts[n++] = int32_t(MENU_SCALE * (L.rows_y + L.area));
    ui_plan_cuts(md_plan, nullptr, 0, cuts, n);
}

}  // namespace

int md_rows(uint32_t* frame, int fw, int fh, int smooth_wanted, const char* title, const char* const* labels,
            const char* const* values, const char* const* helps, int count, int sel, int mx, int my) {
    if (!frame || fw <= 0 || fh <= 0 || ui_frame_w() <= 0) return -1;
    if (count < 0 || !labels) count = 0;
    ui_set_scale(MENU_SCALE);
    const menu_frame P = prepare(fw, fh, smooth_wanted, labels, values, count, sel, mx, my);
    if (!P.room) {
        ui_set_scale(0);
        return -1;
    }
    const size_t common_at = rows_key(md_key, P, fw, fh, title, labels, values, helps, count, sel);
    plan_cuts(P.L);
    if (ui_plan_holds(md_plan, md_key)) {
        ui_plan_apply(md_plan, frame, fw, fh);
    } else {
        lit_change c;
        const bool bands = lit_bands(P, md_key, fw, fh, sel, c);
        band_watch w;
        // Records the picture, with redo only the bands c names (drawn only
        // there); false when it could not and drew into the frame.
        auto record = [&](bool redo) {
            if (!ui_plan_record(md_plan, fw, fh)) {
                draw_panel(ui_target{frame, fw, fh}, P, title, labels, values, helps, count, sel, nullptr);
                return false;
            }
            if (redo) {
                ui_plan_redo(md_plan, c.boxes, c.n);
                ui_plan_clip(md_plan);
            }
            w = band_watch{};
            draw_panel(ui_target{nullptr, fw, fh, &md_plan}, P, title, labels, values, helps, count, sel, &w);
            ui_plan_finish(md_plan);
            md_steady = common_still(md_key, common_at);
            return true;
        };
        bool recorded = record(bands);
        if (bands && recorded && !(md_steady && c.inside(w))) {
            // Not the kept picture's rest after all: every part keyed anew.
            ui_clear();
            recorded = record(false);
        }
        md_bands = w;
        if (recorded) {
            ui_plan_keep(md_plan, md_key);
            ui_plan_apply(md_plan, frame, fw, fh);
        } else {
            md_steady = false;
        }
    }
    // Cleared only now: a recording reads the overlay until it ends.
    ui_clear();
    if (mx >= 0 && my >= 0) {
        md_key.clear();
        for (int v : {fw, fh, P.px, P.py}) md_key.add(int32_t(v));
        ui_key_common(md_key);
        ui_plan_lay(md_pointer_plan, md_key, frame, fw, fh, [&](const ui_target& t) { draw_pointer(t, P.px, P.py); });
    }
    ui_set_scale(0);
    return P.hovered;
}

// ---- hit tests ----

int md_wheel(int steps) {
    const int64_t moved = int64_t(menu_top) - int64_t(WHEEL_ROWS) * steps;
    const int64_t limit = int64_t(menu_rows_n) - menu_vis;
    const int v = clampi(moved < limit ? moved : limit, -0x7FFFFFFF, 0x7FFFFFFF);
    menu_top = v > 0 ? v : 0;
    return v;
}

int md_click(int ready, int mx, int my, int down) {
    if (!down) {
        const int was = menu_drag ? 1 : 0;
        menu_drag = false;
        return was;
    }
    if (!ready || !menu_bar) return 0;
    const int px = mx / MENU_SCALE, py = my / MENU_SCALE;
    const box& t = menu_track;
    if (px < t.x - TRACK_GRIP || px >= t.x + TRACK_GRIP_RIGHT || py < t.y || int64_t(py) >= int64_t(t.y) + t.h) return 0;
    const int page = menu_vis / 3;
    if (py < menu_thumb_y) {
        md_wheel(page);
    } else if (int64_t(py) >= int64_t(menu_thumb_y) + menu_thumb_h) {
        md_wheel(-page);
    } else {
        menu_drag = true;
        menu_drag_dy = py - menu_thumb_y;
    }
    return 1;
}

void md_sliders(const float* frac, int n) {
    md_nfrac = frac ? clampi(n, 0, MENU_ROWS_MAX) : 0;
    for (int i = 0; i < md_nfrac; i++) md_frac[i] = frac[i];
}

int md_slider(int mx, int my, int row, float* frac) {
    const int px = mx / MENU_SCALE, py = my / MENU_SCALE;
    auto drawn = [](int i) { return i >= 0 && i < md_nfrac && md_sx0[i] < md_sx1[i]; };
    int hit = -1;
    if (row < 0) {
        for (int i = 0; i < md_nfrac && hit < 0; i++)
            if (drawn(i) && px >= md_sx0[i] - SLIDER_GRIP && px < md_sx1[i] + SLIDER_GRIP && py >= md_sy[i] &&
                py < md_sy[i] + ROW_HIT_H)
                hit = i;
    } else if (drawn(row)) {
        hit = row;
    }
    if (hit < 0) return -1;
    if (frac) {
        const double x0 = double(MENU_SCALE) * md_sx0[hit], x1 = double(MENU_SCALE) * md_sx1[hit];
        double f = (double(mx) - x0 - 4) / (x1 - x0 - 9);
        *frac = float(f < 0 ? 0 : f > 1 ? 1 : f);
    }
    return hit;
}

int md_tabs(const char* const* names, int n, int current) {
    n = names ? clampi(n, 0, MENU_TABS_MAX) : 0;
    for (int i = 0; i < n; i++) copy_text(md_tab_name[i], MENU_TAB_NAME, names[i]);
    for (int i = n; i < MENU_TABS_MAX; i++) {
        md_tab_box[i] = box{};
        md_tab_name[i][0] = 0;
    }
    if (n != md_tab_n || current != md_tab_open) menu_last_n = -1;
    md_tab_n = n;
    md_tab_open = current;
    return n;
}

int md_tab_at(int mx, int my) {
    const int px = mx / MENU_SCALE, py = my / MENU_SCALE;
    for (int i = 0; i < md_tab_n; i++)
        if (box_holds(md_tab_box[i], px, py)) return i;
    return -1;
}

void md_set_solid(int solid) { md_solid = solid != 0; }

void md_reset(void) {
    menu_top = menu_rows_n = menu_vis = 0;
    menu_drag = false;
    menu_drag_dy = 0;
    menu_bar = false;
    menu_track = box{};
    menu_thumb_y = menu_thumb_h = 0;
    menu_last_n = menu_last_sel = -1;
    md_solid = true;
    md_nfrac = 0;
    memset(md_sx0, 0, sizeof md_sx0);
    memset(md_sx1, 0, sizeof md_sx1);
    memset(md_sy, 0, sizeof md_sy);
    md_tab_n = md_tab_open = 0;
    memset(md_tab_name, 0, sizeof md_tab_name);
    for (box& b : md_tab_box) b = box{};
    md_dump_have = false;
    md_dump_last = 0;
    ui_plan_clear(md_plan);
    ui_plan_clear(md_pointer_plan);
    md_steady = false;
    md_bands = band_watch{};
}

// ---- text fitting ----

void menu_fit_orig(const char* text, int width, char* out) {
    char buf[MENU_TEXT];
    copy_text(buf, sizeof buf, text);
    upper(buf);
    memcpy(out, buf, strlen(buf) + 1);
    const int len = int(strlen(buf));
    if (len <= 4 || ui_text_width(UI_FONT_SMALL, buf) <= width) return;
    for (int n = len; n >= 5; n--) {
        cut_middle(buf, len, n / 2, (n - 1) / 2, "..", out);
        if (ui_text_width(UI_FONT_SMALL, out) <= width) return;
    }
}

void menu_fit(const char* text, int size, int width, char* out, int* chosen_size) {
    char buf[MENU_TEXT];
    copy_text(buf, sizeof buf, text);
    memcpy(out, buf, strlen(buf) + 1);
    if (st_width(STYLE_REGULAR, size, out) > width) {
        size = size * 3 / 4;
        const int len = int(strlen(buf));
        for (int d = len; d > 4 && st_width(STYLE_REGULAR, size, out) > width; d--)
            cut_middle(buf, len, d / 2, (d - 1) / 2, "...", out);
    }
    if (chosen_size) *chosen_size = size;
}

int menu_wrap(const char* text, int smooth, int size, int width, char out[3][MENU_TEXT]) {
    for (int k = 0; k < HELP_LINES; k++) out[k][0] = 0;
    char buf[MENU_TEXT];
    copy_text(buf, sizeof buf, text);
    if (!smooth) upper(buf);
    auto wide = [&](const char* s) {
        return (smooth ? st_width(STYLE_REGULAR, size, s) : ui_text_width(UI_FONT_SMALL, s)) > width;
    };
    const char* p = buf;
    while (*p == ' ') p++;
    int lines = 0;
    while (*p && lines < HELP_LINES - 1) {
        // The longest run of whole words that fits, at least one word.
        int end = 0, best = 0;
        char cand[MENU_TEXT];
        while (p[end]) {
            int e = end;
            while (p[e] == ' ') e++;
            if (!p[e]) break;
            while (p[e] && p[e] != ' ') e++;
            memcpy(cand, p, size_t(e));
            cand[e] = 0;
            if (best > 0 && wide(cand)) break;
            best = e;
            end = e;
        }
        memcpy(out[lines], p, size_t(best));
        out[lines][best] = 0;
        lines++;
        p += best;
        while (*p == ' ') p++;
    }
    if (*p) {
        const int n = int(strlen(p));
        copy_text(out[lines], MENU_TEXT, p);
        for (int keep = n; wide(out[lines]) && keep >= 5;) {
            keep--;
            snprintf(out[lines], MENU_TEXT, "%.*s...", keep, p);
        }
        lines++;
    }
    return lines;
}
