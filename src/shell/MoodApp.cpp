/*
 * Construction finds the data folder, then publishes the object for Current().
 */
#include "MoodApp.h"

#include "platform/DataFolder.h"

namespace {
MoodApp* g_current = nullptr;
}

MoodApp::MoodApp() {
    ResolveFolders();
    g_current = this;
}

MoodApp::~MoodApp() {
    if (instanceMutex) instanceMutex->Release();
    // A later-constructed object stays current when an earlier one dies.
    if (g_current == this) g_current = nullptr;
}

MoodApp* MoodApp::Current() { return g_current; }

void MoodApp::ResolveFolders() { dataFolder = platform::ResolveDataFolder(); }
