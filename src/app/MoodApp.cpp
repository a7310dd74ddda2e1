#include "MoodApp.h"

#include "platform/DataFolder.h"

MoodApp::MoodApp() { ResolveFolders(); }

MoodApp::~MoodApp() {
    ShutdownApplication();
    if (instanceMutex) instanceMutex->Release();
}

void MoodApp::ResolveFolders() { dataFolder = platform::ResolveDataFolder(); }

void MoodApp::ShutdownApplication() {
    if (presenceWatch) presenceWatch->Stop();
    presenceWatch.reset();
    if (devicePresence) devicePresence->Shutdown();
    devicePresence.reset();
    deviceBuilder.reset();  // disconnects the manager before freeing the transport
    device = nullptr;
    hotKeyService.reset();  // its grabs go with it; no window registers any more
    soundRouting.reset();  // nothing of ours stays in the sound server
    restartRequested = 0;
}
