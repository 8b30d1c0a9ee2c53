/*
 * Loads the speech runtime's shared library by absolute path with the platform loader
 * (LoadLibraryExW on Windows, dlopen elsewhere) and fills the inherited function table by looking
 * up each exported name. load() first unloads, then checks the path, opens the file and resolves
 * every symbol, gathering the names of absent required ones into one error message; any absence
 * unloads again. unload() closes the handle and resets the whole table to null, so a failed or
 * ended load leaves no pointer into the closed library. The destructor unloads too, so anything
 * the runtime created must be destroyed before this object goes.
 */
#include "worker/sherpa_onnx_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Turns the thread's last Win32 error into text; it must run right after the failing call, before
// anything else can overwrite the code.
QString lastWindowsError()
{
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through the pointer, hence the cast of &text and the LocalFree below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // n is the number of characters written; trimming drops the trailing line break, and a zero n
    // falls back to "error <code>".
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}
#endif

// Returns the native handle, or null with `error` set to the loader's message.
void *openLibrary(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    // LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for onnxruntime.dll beside this file.
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle)
        *error = lastWindowsError();
    return reinterpret_cast<void *>(handle);
#else
    // RTLD_LOCAL keeps the runtime's symbols out of the global namespace; its RPATH ($ORIGIN)
    // finds libonnxruntime.so in the same folder.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() gives the text of the last failed dlopen; a null text gets a fixed fallback
        // message.
        const char *text = dlerror();
        *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("dlopen failed");
    }
    return handle;
#endif
}

// Null when the library exports no such name; load() decides whether that counts.
void *findSymbol(void *handle, const char *name)
{
#ifdef Q_OS_WIN
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void closeLibrary(void *handle)
{
#ifdef Q_OS_WIN
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace

// Closes the library; the table is reset, so later calls through it hit null pointers.
SherpaOnnxLibrary::~SherpaOnnxLibrary()
{
    unload();
}

QString SherpaOnnxLibrary::libraryFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("sherpa-onnx-c-api.dll");
#elif defined(Q_OS_MACOS)
    // On macOS the name ends in .dylib, unlike the two names listed in the header.
    return QStringLiteral("libsherpa-onnx-c-api.dylib");
#else
    return QStringLiteral("libsherpa-onnx-c-api.so");
#endif
}

QString SherpaOnnxLibrary::defaultPath()
{
    // For example, an executable in /opt/app/bin gives /opt/app/bin/lib/libsherpa-onnx-c-api.so on
    // Linux.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("lib/") + libraryFileName());
}

bool SherpaOnnxLibrary::load(const QString &absolutePath)
{
    // Unloading first lets load() be called on an already loaded object; the previous handle and
    // every pointer are dropped before anything else.
    unload();
    m_error.clear();
    // Recorded even when loading fails, so path() reports the last attempt.
    m_path = absolutePath;
    // A bare name would make the loader search system folders; only our own copy is acceptable.
    if (!QFileInfo(absolutePath).isAbsolute()) {
        m_error = QStringLiteral("speech runtime path is not absolute: %1").arg(absolutePath);
        return false;
    }
    // Checked here so that an absent file gets its own message instead of the loader's.
    if (!QFileInfo::exists(absolutePath)) {
        m_error = QStringLiteral("speech runtime not found: %1").arg(QDir::toNativeSeparators(absolutePath));
        return false;
    }
    QString error;
    // On failure openLibrary has written the loader's reason into `error`, which goes into
    // m_error.
    m_handle = openLibrary(absolutePath, &error);
    if (!m_handle) {
        m_error = QStringLiteral("cannot load the speech runtime %1: %2").arg(QDir::toNativeSeparators(absolutePath), error);
        return false;
    }

    QStringList missing;
    // `slot` is a reference to a table member; decltype recovers that member's own pointer type,
    // so one lambda serves every signature. An optional name that is absent leaves its slot null
    // without being reported.
    auto resolve = [&](auto &slot, const char *name, bool required = true) {
        void *symbol = findSymbol(m_handle, name);
        if (!symbol && required)
            missing << QString::fromLatin1(name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    resolve(versionString, "SherpaOnnxGetVersionStr");
    resolve(gitSha1, "SherpaOnnxGetGitSha1");
    resolve(gitDate, "SherpaOnnxGetGitDate");
    // The only optional symbol; every other name below is required.
    resolve(onnxruntimeVersion, "SherpaOnnxGetOnnxruntimeVersionStr", false);

    resolve(createCircularBuffer, "SherpaOnnxCreateCircularBuffer");
    resolve(destroyCircularBuffer, "SherpaOnnxDestroyCircularBuffer");
    resolve(circularBufferPush, "SherpaOnnxCircularBufferPush");
    resolve(circularBufferGet, "SherpaOnnxCircularBufferGet");
    resolve(circularBufferFree, "SherpaOnnxCircularBufferFree");
    resolve(circularBufferPop, "SherpaOnnxCircularBufferPop");
    resolve(circularBufferSize, "SherpaOnnxCircularBufferSize");
    resolve(circularBufferHead, "SherpaOnnxCircularBufferHead");
    resolve(circularBufferReset, "SherpaOnnxCircularBufferReset");

    resolve(createVoiceActivityDetector, "SherpaOnnxCreateVoiceActivityDetector");
    resolve(destroyVoiceActivityDetector, "SherpaOnnxDestroyVoiceActivityDetector");
    resolve(voiceActivityDetectorAcceptWaveform, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
    resolve(voiceActivityDetectorEmpty, "SherpaOnnxVoiceActivityDetectorEmpty");
    resolve(voiceActivityDetectorDetected, "SherpaOnnxVoiceActivityDetectorDetected");
    resolve(voiceActivityDetectorFront, "SherpaOnnxVoiceActivityDetectorFront");
    resolve(destroySpeechSegment, "SherpaOnnxDestroySpeechSegment");
    resolve(voiceActivityDetectorPop, "SherpaOnnxVoiceActivityDetectorPop");
    resolve(voiceActivityDetectorClear, "SherpaOnnxVoiceActivityDetectorClear");
    resolve(voiceActivityDetectorReset, "SherpaOnnxVoiceActivityDetectorReset");
    resolve(voiceActivityDetectorFlush, "SherpaOnnxVoiceActivityDetectorFlush");

    resolve(createOfflineRecognizer, "SherpaOnnxCreateOfflineRecognizer");
    resolve(destroyOfflineRecognizer, "SherpaOnnxDestroyOfflineRecognizer");
    resolve(createOfflineStream, "SherpaOnnxCreateOfflineStream");
    resolve(destroyOfflineStream, "SherpaOnnxDestroyOfflineStream");
    resolve(acceptWaveformOffline, "SherpaOnnxAcceptWaveformOffline");
    resolve(offlineStreamSetOption, "SherpaOnnxOfflineStreamSetOption");
    resolve(decodeOfflineStream, "SherpaOnnxDecodeOfflineStream");
    resolve(getOfflineStreamResult, "SherpaOnnxGetOfflineStreamResult");
    resolve(destroyOfflineRecognizerResult, "SherpaOnnxDestroyOfflineRecognizerResult");

    resolve(createOfflineTts, "SherpaOnnxCreateOfflineTts");
    resolve(destroyOfflineTts, "SherpaOnnxDestroyOfflineTts");
    resolve(offlineTtsSampleRate, "SherpaOnnxOfflineTtsSampleRate");
    resolve(offlineTtsNumSpeakers, "SherpaOnnxOfflineTtsNumSpeakers");
    resolve(offlineTtsGenerateWithConfig, "SherpaOnnxOfflineTtsGenerateWithConfig");
    resolve(destroyOfflineTtsGeneratedAudio, "SherpaOnnxDestroyOfflineTtsGeneratedAudio");

    // Every name is looked up before failing, so the message lists all absent functions at once;
    // unload() then nulls even the pointers that were found.
    if (!missing.isEmpty()) {
        m_error = QStringLiteral("the speech runtime %1 lacks: %2")
                      .arg(QDir::toNativeSeparators(absolutePath), missing.join(QStringLiteral(", ")));
        unload();
        return false;
    }
    return true;
}

void SherpaOnnxLibrary::unload()
{
    // Nothing loaded means the table is already null, so there is nothing to close or reset.
    if (!m_handle)
        return;
    closeLibrary(m_handle);
    // Cleared right after closing so isLoaded() turns false together with the table reset below.
    m_handle = nullptr;
    // Leave no dangling pointers behind: a caller that ignores load()'s result crashes on null,
    // which is easier to find than a call into unmapped code.
    static_cast<SherpaOnnxFunctions &>(*this) = SherpaOnnxFunctions{};
}
