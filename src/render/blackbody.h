// blackbody: the chromaticity of a blackbody radiator, behind the flame
// colours of render_blackbody (render.h) and the 201-entry table of
// bb_table_colour (render_common.h).
#pragma once

// XYZ of a blackbody at `kelvin` with Y = 1, integrated over 380..780 nm in
// 5 nm steps. A temperature that is not a positive finite number, or a sum
// that does not come out finite, gives false and XYZ (1, 1, 1).
bool bb_xyz(double kelvin, double xyz[3]);
