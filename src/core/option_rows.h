// option_rows: the options rows and hot keys (qzv_option, qzv_toggle,
// declared in include/qzview.h). What is internal is declared here.
#pragma once

// The smooth faces the interface-font row steps through: st_face_count, or
// 0 when the only face listed gives no glyphs (no font was found). Tests
// may replace it.
extern int (*option_face_count)(void);
int option_smooth_faces(void);
