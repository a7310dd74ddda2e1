/*
 * Drives the child meters from a 10 ms timer that only counts time until the current wait has
 * passed. Then an active source fills one level per meter, in child order, and the next poll comes
 * after 100 ms. With no active source the meters drop to zero and the next look comes after 2000
 * ms.
 */
#include "ZelVuGroup.h"

#include "ZelProgress.h"

ZelVuGroup::ZelVuGroup() {
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

ZelVuGroup::~ZelVuGroup() { Stop(); }

void ZelVuGroup::CreateChildrenFromXml(const QDomElement& parent) {
    SWindow::CreateChildrenFromXml(parent);
    CollectMeters();
}

void ZelVuGroup::CollectMeters() {
    meters_.clear();
    for (SWindow* c : ChildElements())
        if (c->IsClass(QStringLiteral("zelvumeter")))
            if (auto* m = dynamic_cast<ZelVumeter*>(c)) meters_.push_back(m);
    // Tick pairs meters and levels by index, so both must keep the same size.
    levels_.assign(meters_.size(), 0);
}

void ZelVuGroup::Start() {
    if (meters_.empty()) CollectMeters();
    elapsed_ = 0;
    wait_ = kPollMs;
    timer_.start();
}

void ZelVuGroup::Stop() {
    timer_.stop();
    ZeroAll();
}

void ZelVuGroup::ZeroAll() {
    for (ZelVumeter* m : meters_) m->SetValue(0);
}

void ZelVuGroup::Tick() {
    elapsed_ += kTickMs;
    if (elapsed_ < wait_) return;
    elapsed_ = 0;
    if (!source_ || !source_->IsActive()) {
        ZeroAll();
        wait_ = kRetryMs;
        return;
    }
    wait_ = kPollMs;
    std::fill(levels_.begin(), levels_.end(), 0);
    source_->GetLevels(levels_);
    for (size_t i = 0; i < meters_.size(); ++i) meters_[i]->SetValue(levels_[i]);
}
