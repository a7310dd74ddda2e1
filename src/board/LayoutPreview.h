#pragma once
// Opens any layout in its host for designers and reviewers:
//   LAYOUT:NAME [--lang en] [--screenshot FILE.png]
// With --screenshot it renders once, writes the PNG and returns 0.

#include <QStringList>
#include <functional>

int RunLayoutPreview(const QStringList& args, const std::function<void()>& registerFactories = {});
