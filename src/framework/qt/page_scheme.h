// The page scheme: the program's page is served from the asset table under
// nuvra://localhost, never from the network or the disk.
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "framework/assets.h"

namespace nuvra {

inline constexpr const char* PAGE_SCHEME = "nuvra";
inline constexpr const char* PAGE_HOST = "localhost";

// Must run before the application object exists.
void register_page_scheme();

// Answers page requests from the asset table.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable* table, QObject* parent) : QWebEngineUrlSchemeHandler(parent), table_(table) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable* table_;
};

}  // namespace nuvra
