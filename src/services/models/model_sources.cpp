#include "services/models/model_sources.h"

#include "build_config.h"
#include "services/models/model_manifest.h"
#include "services/models/model_store.h"
#include "services/models/one_shot_client.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const QString kKokoroRepo = QStringLiteral("vocalforge/kokoro-multi-lang-v1_1");
const QString kAsrRepo = QStringLiteral("vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17");

// GET with an optional limit; the body when the answer is 200, else nothing.
QCoro::Task<std::optional<QByteArray>> fetchOkBody(QString url, std::chrono::milliseconds limit)
{
    OneShotClient client;
    QNetworkRequest request{QUrl(url)};
    if (limit.count() > 0)
        request.setTransferTimeout(int(limit.count()));
    QNetworkReply *reply = client.get(request);
    co_await qCoro(reply).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    co_return reply->readAll();
}

// The wanted entries of a synthesis manifest body, or nothing when none is wanted.
std::optional<KokoroManifest> kokoroManifestOf(const QByteArray &body, const char *listKey, const char *nameKey,
                                               const QString &baseUrl)
{
    const auto entries = modelmanifest::parseKokoroEntries(body, listKey, nameKey);
    if (!entries)
        return std::nullopt;
    QList<KokoroFile> kept = ModelStore::wantedKokoroFiles(*entries);
    if (kept.isEmpty())
        return std::nullopt;
    return KokoroManifest{baseUrl, kept};
}

} // namespace

ModelSources::ModelSources(Options options)
    : m_options(std::move(options))
{
}

QStringList ModelSources::defaultHubOrigins()
{
    return {QString::fromUtf8(buildconfig::hubMirrorOrigin), QString::fromUtf8(buildconfig::hubOrigin)};
}

QString ModelSources::modelBaseUrl() const
{
    return m_options.backendHttpBase + QStringLiteral("/api/models");
}

// ---- URLs ----

QString ModelSources::asrBackendUrl(const ModelFileSpec &spec) const
{
    return modelBaseUrl() + QLatin1Char('/') + spec.name;
}

QStringList ModelSources::asrHubUrls(const ModelFileSpec &spec) const
{
    QStringList urls;
    for (const QString &host : m_options.hubOrigins)
        urls << asrResolveOf(host) + QLatin1Char('/') + spec.hubFileName();
    return urls;
}

QString ModelSources::asrResolveOf(const QString &host)
{
    return host + QLatin1Char('/') + kAsrRepo + QStringLiteral("/resolve/main");
}

QString ModelSources::kokoroApiOf(const QString &host)
{
    return host + QStringLiteral("/api/models/") + kKokoroRepo + QStringLiteral("?blobs=true");
}

QString ModelSources::kokoroResolveOf(const QString &host)
{
    return host + QLatin1Char('/') + kKokoroRepo + QStringLiteral("/resolve/main");
}

QString ModelSources::kokoroFileUrl(const KokoroManifest &manifest, const QString &name)
{
    // Each segment encoded on its own, so a name is always a path below the base and never a
    // query or fragment.
    QStringList segments = name.split(QLatin1Char('/'));
    for (QString &s : segments)
        s = QString::fromLatin1(QUrl::toPercentEncoding(s));
    return manifest.baseUrl + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// ---- manifests ----

QCoro::Task<ModelSizes> ModelSources::fetchManifestSizes() const
{
    const auto body = co_await fetchOkBody(modelBaseUrl() + QStringLiteral("/manifest"), {});
    if (!body)
        co_return ModelSizes{};
    co_return modelmanifest::parseAsrSizes(*body);
}

QCoro::Task<std::optional<KokoroManifest>> ModelSources::fetchKokoroManifestFromBackend() const
{
    const QString base = modelBaseUrl();
    const auto body = co_await fetchOkBody(base + QStringLiteral("/kokoro/manifest"), {});
    if (!body)
        co_return std::nullopt;
    co_return kokoroManifestOf(*body, "files", "name", base + QStringLiteral("/kokoro"));
}

QCoro::Task<std::optional<KokoroManifest>> ModelSources::fetchKokoroManifestFromHub(QString host) const
{
    const auto body = co_await fetchOkBody(kokoroApiOf(host), m_options.hubManifestTimeout);
    if (!body)
        co_return std::nullopt;
    co_return kokoroManifestOf(*body, "siblings", "rfilename", kokoroResolveOf(host));
}

QCoro::Task<std::optional<KokoroManifest>> ModelSources::fetchKokoroManifest() const
{
    const AliveGuard alive = m_lifetime.guard();
    if (auto m = co_await fetchKokoroManifestFromBackend())
        co_return m;
    if (!alive)
        co_return std::nullopt;
    const QStringList hosts = m_options.hubOrigins;
    for (const QString &host : hosts) {
        auto m = co_await fetchKokoroManifestFromHub(host);
        if (m || !alive)
            co_return m;
    }
    co_return std::nullopt;
}
