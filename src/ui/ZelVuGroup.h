#pragma once
// "zelvugroup": a container that drives its "zelvumeter" children from a level source.

#include <QTimer>
#include <span>
#include <vector>

#include "kit/SWindow.h"

class ZelVumeter;

// Where the meters' levels come from (nothing in the program provides one yet).
class IVuLevelSource {
public:
    virtual ~IVuLevelSource() = default;
    virtual bool IsActive() const = 0;
    // One level per meter, in the meters' range.
    virtual void GetLevels(std::span<int> levels) = 0;
};

class ZelVuGroup : public SWindow {
public:
    static constexpr int kTickMs = 10;
    static constexpr int kPollMs = 100;
    static constexpr int kRetryMs = 2000;

    ZelVuGroup();
    ~ZelVuGroup() override;

    void CreateChildrenFromXml(const QDomElement& parent) override;
    // Collects the direct children of class "zelvumeter" (again), one level slot each.
    void CollectMeters();
    const std::vector<ZelVumeter*>& Meters() const { return meters_; }
    void SetLevelSource(IVuLevelSource* source) { source_ = source; }
    void Start();
    void Stop();
    bool IsRunning() const { return timer_.isActive(); }
    // One frame of the timeline (10 ms).
    void Tick();

private:
    void ZeroAll();
    std::vector<ZelVumeter*> meters_;
    std::vector<int> levels_;
    IVuLevelSource* source_ = nullptr;
    QTimer timer_;
    int elapsed_ = 0;
    int wait_ = kPollMs;
};
