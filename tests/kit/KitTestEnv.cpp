/*
 * Prepares the application and toolkit that the kit tests run in, registers the control classes
 * their layouts need, and lets a test switch language or run the event loop.
 */
#include "KitTestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "kit/ObjectFactory.h"
#include "kit/SImageButton.h"
#include "kit/SSliderBar.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "support/OffscreenApp.h"

namespace {
// Kept for its initializer, which registers the setup and shutdown callbacks before main runs.
const bool g_app = testsupport::AddOffscreenApp("kit_tests", [] { kittest::SetUp(0); }, [] { ShutdownToolkit(); });

// Stands in for the program's slider so the layouts load whole.
class TestSlider : public SSliderBar {};
}  // namespace

namespace kittest {
void SetUp(int language) {
    KitSetup setup;
    setup.language = language;
    setup.registerFactories = [] {
        SObjectFactory::Instance().Register<TestSlider>(QStringLiteral("zelslider"), QStringLiteral("sliderbar"));
        SObjectFactory::Instance().Register<SImageButton>(QStringLiteral("ruvobutton"), QStringLiteral("imgbtn"));
        RegisterScrollbarSkinFactories();
    };
    // A failure here returns from SetUp alone; the calling test carries on.
    ASSERT_TRUE(InitToolkit(setup));
}

void Pump(int ms) { testsupport::PumpEvents(ms); }
}  // namespace kittest
