// tkdemo --controls: a window holding one of each standard control.
#pragma once

// The task body that builds and shows the gallery window.
void build_controls_gallery(void*);
