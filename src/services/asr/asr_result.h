#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// One piece of recognised speech. Each speech segment produces first an interim marker (empty
// text, interim) at the moment it goes to the recogniser, then one final result with the cleaned
// text (empty when the recogniser heard nothing worth showing).
class AsrResult
{
public:
    AsrResult() = default;
    AsrResult(QString text, bool isFinal, std::optional<double> confidence = std::nullopt, bool interim = false);

    static AsrResult interimMarker() { return AsrResult(QString(), false, std::nullopt, true); }
    static AsrResult finalResult(const QString &text) { return AsrResult(text, true); }

    const QString &text() const { return m_text; }
    bool isFinal() const { return m_isFinal; }
    // Never filled by the offline recogniser; kept so other engines can report one.
    std::optional<double> confidence() const { return m_confidence; }
    bool interim() const { return m_interim; }

    // For diagnostics only.
    QString toString() const;

    bool operator==(const AsrResult &other) const = default;

private:
    QString m_text;
    bool m_isFinal = false;
    std::optional<double> m_confidence;
    bool m_interim = false;
};

Q_DECLARE_METATYPE(AsrResult)
