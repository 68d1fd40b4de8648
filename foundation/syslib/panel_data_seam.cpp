/*
 * Keeps the process's one seam pointer, which is null until a program fills it.
 */
#include "foundation/syslib/panel_data_seam.h"

namespace {

const PanelDataSeam *filled = nullptr;

}  // namespace

extern "C" void panel_data_seam_fill(const PanelDataSeam *seam)
{
    filled = seam;
}

extern "C" const PanelDataSeam *panel_data_seam(void)
{
    return filled;
}
