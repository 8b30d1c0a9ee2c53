#pragma once

#include "services/models/model_files.h"
#include "platform/lifetime.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Where the model files come from: the backend's recognition manifest, the synthesis manifest
// (backend, then the hub hosts in order), and the URL of every file. Manifest failures are not
// reported: the recognition sizes come back empty and the synthesis manifest absent. Every
// manifest request has a connect limit and an overall limit, and its body is capped.
//
// Lifetime: a coroutine that still needs the sources after a wait checks its guard and gives up
// (no manifest) once they are gone.
class ModelSources
{
public:
    struct Options
    {
        // The backend's HTTP base, "http(s)://host[:port]" (no trailing slash).
        QString backendHttpBase;
        // Model hub origins, mirror first: https, no trailing slash.
        QStringList hubOrigins;
        // Overall limit for a hub (or mirror) manifest request.
        std::chrono::milliseconds hubManifestTimeout{std::chrono::seconds(15)};
        // Limit for a backend manifest request to reach the server and send its request…
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
        // …and for the whole request, answer included.
        std::chrono::milliseconds manifestTimeout{std::chrono::seconds(60)};
        // Largest manifest body accepted; a longer one is cut off and counts as a failure.
        qint64 manifestByteLimit = 1 << 20;
    };

    // A recognition manifest request: the manifest (empty on any failure) and, when the request
    // ran out of time, the error text to report.
    struct AsrManifestResult
    {
        AsrManifest manifest;
        QString timeoutError;
    };

    explicit ModelSources(Options options);

    const Options &options() const { return m_options; }

    // The build-time hub origins, mirror first.
    static QStringList defaultHubOrigins();

    // backendHttpBase + "/api/models".
    QString modelBaseUrl() const;

    // Recognition file URLs: the backend's, then one per hub host (under the hub's file name).
    QString asrBackendUrl(const ModelFileSpec &spec) const;
    QStringList asrHubUrls(const ModelFileSpec &spec) const;
    // Host + "/<recognition repo>/resolve/main".
    static QString asrResolveOf(const QString &host);
    // Host + "/api/models/<synthesis repo>?blobs=true" and host + "/<synthesis repo>/resolve/main".
    static QString kokoroApiOf(const QString &host);
    static QString kokoroResolveOf(const QString &host);
    // baseUrl + "/" + the name, each path segment percent-encoded on its own.
    static QString kokoroFileUrl(const KokoroManifest &manifest, const QString &name);

    // Recognition manifest from the backend; empty on any failure.
    QCoro::Task<ModelSizes> fetchManifestSizes() const;
    QCoro::Task<AsrManifestResult> fetchAsrManifest() const;
    // The first synthesis manifest with a wanted file: backend, then each hub host.
    QCoro::Task<std::optional<KokoroManifest>> fetchKokoroManifest() const;
    QCoro::Task<std::optional<KokoroManifest>> fetchKokoroManifestFromBackend() const;
    QCoro::Task<std::optional<KokoroManifest>> fetchKokoroManifestFromHub(QString host) const;

private:
    Options m_options;
    Lifetime m_lifetime;
};
