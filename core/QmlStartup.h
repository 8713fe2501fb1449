#pragma once

#include <QString>

class QQmlApplicationEngine;

namespace core {

// Registers the native types of the QML module "Core" 1.0.
void registerQmlTypes();

// Import path, context properties and the root document; false when the
// document yields no root object.
bool loadRootDocument(QQmlApplicationEngine& engine, const QString& applicationName,
                      const QString& applicationVersion);

} // namespace core
