#include "framework/qt/page_scheme.h"

#include <QIODevice>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace nuvra {

namespace {

// A served file, unpacked as the engine reads it: the 4 MB banner never
// stands whole in this process (whole copies of it stayed in the heap).
class AssetDevice : public QIODevice {
public:
    AssetDevice(ServedAsset asset, QObject* parent) : QIODevice(parent), asset_(std::move(asset)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return static_cast<qint64>(asset_.entry->unpacked_size); }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (pos() < at_) restart();  // a seek back: unpack again from the start
        char skip[16384];
        while (at_ < pos()) {  // a seek forward
            if (!advance(skip, std::min<qint64>(sizeof skip, pos() - at_))) return -1;
        }
        qint64 n = asset_.body->read(data, static_cast<std::size_t>(max));
        if (n > 0) at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void restart() {
        asset_.body = std::make_unique<BrotliReader>(asset_.entry->packed, asset_.entry->packed_size);
        at_ = 0;
    }
    bool advance(char* scratch, qint64 n) {
        qint64 got = asset_.body->read(scratch, static_cast<std::size_t>(n));
        if (got <= 0) return false;
        at_ += got;
        return true;
    }

    ServedAsset asset_;
    qint64 at_ = 0;  // bytes the reader has given
};

}  // namespace

void register_page_scheme() {
    QWebEngineUrlScheme scheme(PAGE_SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != PAGE_HOST) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto served = serve_asset(*table_, url.path(QUrl::FullyEncoded).toStdString());
    if (!served) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray type = QByteArray::fromStdString(served->media_type);
    job->reply(type, new AssetDevice(std::move(*served), job));
}

}  // namespace nuvra
