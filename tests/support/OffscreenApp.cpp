/*
 * Ties the life of one QApplication to the googletest run and lets tests turn the event loop for a
 * set time. The environment is registered before the tests run; googletest then calls its SetUp
 * and TearDown around them.
 */
#include "OffscreenApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>

namespace testsupport {
namespace {

class OffscreenAppEnvironment : public ::testing::Environment {
public:
    OffscreenAppEnvironment(const char* name, std::function<void()> setUp, std::function<void()> tearDown)
        : name_(name), setUp_(std::move(setUp)), tearDown_(std::move(tearDown)) {}

    // The platform is chosen when QApplication is constructed, so the variable must be set first.
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        argv_[0] = name_.data();
        app_ = std::make_unique<QApplication>(argc_, argv_);
        if (setUp_) setUp_();
    }
    void TearDown() override {
        if (tearDown_) tearDown_();
        app_.reset();
    }

private:
    // QApplication keeps references to argc and argv, so the name and both of these are members
    // that outlive app_.
    std::string name_;
    std::function<void()> setUp_, tearDown_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace

// googletest takes ownership of the environment and deletes it.
bool AddOffscreenApp(const char* programName, std::function<void()> setUp, std::function<void()> tearDown) {
    ::testing::AddGlobalTestEnvironment(
        new OffscreenAppEnvironment(programName, std::move(setUp), std::move(tearDown)));
    return true;
}

void PumpEvents(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
}

}  // namespace testsupport
