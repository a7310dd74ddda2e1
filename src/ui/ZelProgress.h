#pragma once
// "zelprogress": the rail skin and the filled part only, never a percentage text.
// "zelvumeter": the same bar, tagged so a ZelVuGroup knows it as one of its meters.

#include "kit/SProgress.h"

class ZelProgress : public SProgress {
protected:
    void paintEvent(QPaintEvent* e) override;
};

class ZelVumeter : public ZelProgress {};
