#include "KitTestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "kit/Controls.h"
#include "kit/ObjectFactory.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"

namespace {
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "kit_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = new QApplication(argc, argv);
        kittest::SetUp(0);
    }
    void TearDown() override {
        ShutdownToolkit();
        delete app_;
    }

private:
    QApplication* app_ = nullptr;
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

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
    ASSERT_TRUE(InitToolkit(setup));
}

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
}
}  // namespace kittest
