/*
 * Builds a recognised-speech piece and renders it for diagnostics.
 */
#include "asr_result.h"

AsrResult::AsrResult(QString text, bool isFinal, std::optional<double> confidence, bool interim)
    : m_text(std::move(text)), m_isFinal(isFinal), m_confidence(confidence), m_interim(interim)
{
}

QString AsrResult::toString() const
{
    // An absent confidence prints as null, so a final "hi" reads confidence: null, interim: false.
    const QString confidence = m_confidence ? QString::number(*m_confidence) : QStringLiteral("null");
    return QStringLiteral("AsrResult(text: %1, isFinal: %2, confidence: %3, interim: %4)")
        .arg(m_text, m_isFinal ? QStringLiteral("true") : QStringLiteral("false"), confidence,
             m_interim ? QStringLiteral("true") : QStringLiteral("false"));
}
