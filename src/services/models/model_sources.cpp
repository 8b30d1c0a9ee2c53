/*
 * Builds every URL the model files are fetched from and fetches the manifests through a one-shot
 * client. fetchManifestBody enforces the connect limit, the overall limit and the byte cap with
 * two timers and reply handlers sharing one State, and yields a body only for a clean 200 within
 * the cap. The recognition manifest comes from the backend alone; the synthesis manifest is tried
 * at the backend, then at each hub origin in order, and counts only when it holds a wanted file. A
 * Lifetime guard ends that search once the sources are gone.
 */
#include "services/models/model_sources.h"

#include "build_config.h"
#include "services/models/model_manifest.h"
#include "services/models/model_store.h"
#include "services/models/one_shot_client.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Repository paths that asrResolveOf, kokoroApiOf and kokoroResolveOf place after a host.
const QString kKokoroRepo = QStringLiteral("vocalforge/kokoro-multi-lang-v1_1");
const QString kAsrRepo = QStringLiteral("vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17");

struct ManifestBody
{
    // Left unset on a timeout, an oversized body, a non-200 status or a network error.
    std::optional<QByteArray> body; // the body when the answer is 200 and within the cap
    // Set by either timer, so a caller can report a timeout apart from other failures.
    bool timedOut = false;
};

// GET of a manifest: the connect limit until the request is out, the overall limit for all of it,
// and at most `cap` bytes of body (a larger announced or received body is aborted).
QCoro::Task<ManifestBody> fetchManifestBody(QString url, std::chrono::milliseconds connectLimit,
                                            std::chrono::milliseconds overallLimit, qint64 cap)
{
    struct State
    {
        QByteArray body;
        bool timedOut = false;
        bool tooLarge = false;
    };
    OneShotClient client;
    QNetworkRequest request{QUrl(url)};
    QNetworkReply *reply = client.get(request);
    // Shared by the handlers below, so each one sees the flags the others set.
    auto state = std::make_shared<State>();
    // Timers are the reply's children: they go with it when the client closes.
    auto *connectTimer = new QTimer(reply);
    auto *overallTimer = new QTimer(reply);
    for (QTimer *t : {connectTimer, overallTimer}) {
        t->setSingleShot(true);
        // The reply is the context, so these connections end with the reply.
        QObject::connect(t, &QTimer::timeout, reply, [reply, state] {
            state->timedOut = true;
            reply->abort();
        });
    }
    // Once the request is out, only the overall timer still runs.
    QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, cap] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // An announced length above the cap aborts before any body arrives; a body without that
        // header is caught in readyRead instead.
        if (length.isValid() && length.toLongLong() > cap) {
            state->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, cap] {
        if (state->tooLarge)
            return;
        // Reads at most one byte beyond the cap: with cap 1048576 and 1048000 held it asks for 577
        // bytes, and reaching cap + 1 proves the body too large without buffering more.
        state->body += reply->read(cap + 1 - state->body.size());
        if (state->body.size() > cap) {
            state->tooLarge = true;
            state->body.clear();
            reply->abort();
        }
    });
    // A limit of zero or less starts no timer.
    if (connectLimit.count() > 0)
        connectTimer->start(connectLimit);
    if (overallLimit.count() > 0)
        overallTimer->start(overallLimit);
    co_await qCoro(reply).waitForFinished();
    // Stopped so that no abort fires after the reply has finished.
    connectTimer->stop();
    overallTimer->stop();
    ManifestBody out;
    out.timedOut = state->timedOut;
    // The status is 0 when no HTTP answer came; anything other than 200 fails, 204 and 206
    // included.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (state->timedOut || state->tooLarge || status != 200 || reply->error() != QNetworkReply::NoError)
        co_return out;
    // Picks up data left unread when finished came, under the same cap.
    state->body += reply->read(cap + 1 - state->body.size());
    if (state->body.size() > cap)
        co_return out;
    out.body = std::move(state->body);
    co_return out;
}

QString manifestTimeoutText(const QString &url)
{
    // The user-facing timeout message, with the URL appended.
    return QStringLiteral("模型清单请求超时，请检查网络或后端是否在运行（URL: ") + url + QStringLiteral("）");
}

// The wanted entries of a synthesis manifest body, or nothing when none is wanted.
std::optional<KokoroManifest> kokoroManifestOf(const QByteArray &body, const char *listKey, const char *nameKey,
                                               const QString &baseUrl)
{
    const auto entries = modelmanifest::parseKokoroEntries(body, listKey, nameKey);
    if (!entries)
        return std::nullopt;
    // The store's filter drops names outside the wanted set or unsafe as paths; an empty result
    // counts as no manifest, so the next source is tried.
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
    // Mirror first, so hub URLs and the manifest search try it before the main origin.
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
    // One URL per origin in option order; the hub file name is used, which differs from the
    // backend name for one file.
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
    const AsrManifestResult result = co_await fetchAsrManifest();
    // The timeout text is dropped here; a timeout yields empty sizes like any other failure.
    co_return result.manifest.sizes;
}

QCoro::Task<ModelSources::AsrManifestResult> ModelSources::fetchAsrManifest() const
{
    const QString url = modelBaseUrl() + QStringLiteral("/manifest");
    const ManifestBody got = co_await fetchManifestBody(url, m_options.connectTimeout, m_options.manifestTimeout,
                                                        m_options.manifestByteLimit);
    AsrManifestResult result;
    // Independent fields: a timeout leaves the manifest empty and fills the text.
    if (got.timedOut)
        result.timeoutError = manifestTimeoutText(url);
    if (got.body)
        result.manifest = modelmanifest::parseAsrManifest(*got.body);
    co_return result;
}

QCoro::Task<std::optional<KokoroManifest>> ModelSources::fetchKokoroManifestFromBackend() const
{
    const QString base = modelBaseUrl();
    const ManifestBody got = co_await fetchManifestBody(base + QStringLiteral("/kokoro/manifest"),
                                                        m_options.connectTimeout, m_options.manifestTimeout,
                                                        m_options.manifestByteLimit);
    if (!got.body)
        co_return std::nullopt;
    // Backend file URLs then read base + "/kokoro/" + the encoded name.
    co_return kokoroManifestOf(*got.body, "files", "name", base + QStringLiteral("/kokoro"));
}

QCoro::Task<std::optional<KokoroManifest>> ModelSources::fetchKokoroManifestFromHub(QString host) const
{
    // The hub limit serves as both the connect and the overall limit.
    const ManifestBody got = co_await fetchManifestBody(kokoroApiOf(host), m_options.hubManifestTimeout,
                                                        m_options.hubManifestTimeout, m_options.manifestByteLimit);
    if (!got.body)
        co_return std::nullopt;
    co_return kokoroManifestOf(*got.body, "siblings", "rfilename", kokoroResolveOf(host));
}

QCoro::Task<std::optional<KokoroManifest>> ModelSources::fetchKokoroManifest() const
{
    // Taken before the first wait and checked after each one, because the sources may be destroyed
    // meanwhile.
    const AliveGuard alive = m_lifetime.guard();
    if (auto m = co_await fetchKokoroManifestFromBackend())
        co_return m;
    if (!alive)
        co_return std::nullopt;
    // A local copy, so the loop does not read m_options after a wait.
    const QStringList hosts = m_options.hubOrigins;
    for (const QString &host : hosts) {
        auto m = co_await fetchKokoroManifestFromHub(host);
        // A found manifest ends the search; so does a destroyed ModelSources, which returns the
        // empty result.
        if (m || !alive)
            co_return m;
    }
    co_return std::nullopt;
}
