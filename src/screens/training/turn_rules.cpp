/*
 * Implements the pure text rules: language and noise checks on plain UTF-16 code units, score
 * bands, and size wording for the download question.
 */
#include "screens/training/turn_rules.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace turnrules {

bool isLikelyEnglish(const QString &text)
{
    int letters = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
            ++letters;
    }
    // Worked example: "abc中文" has length 5 and 3 letters, and 3 > 5/3 ≈ 1.67, so the text counts
    // as English; empty text gives 0 > 0, which is false.
    return double(letters) > double(text.size()) / 3.0;
}

bool isAsrLowQuality(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
            || (u >= 0x4E00 && u <= 0x9FFF))
            return false;
    }
    // Empty text has no accepted character, so it also counts as low quality.
    return true;
}

QString bandText(double s)
{
    if (s >= 1.0)
        return QStringLiteral("完全正确（说出/写出答案）");
    if (s >= 0.8)
        return QStringLiteral("意思对，仅小错（单复数/时态/冠词/轻微拼写）");
    if (s >= 0.5)
        return QStringLiteral("答出意思但未精确说出（近义/描述/上义词/部分）");
    if (s >= 0.3)
        return QStringLiteral("方向对但偏差大");
    // Scores from 0 up to 0.3 land here; 0, negative values and NaN fail every test and fall
    // through to the last band.
    if (s > 0)
        return QStringLiteral("方向/内容明显偏差");
    return QStringLiteral("无关或未作答");
}

QString sizeText(qint64 bytes, const QString &prefix)
{
    if (bytes < 1)
        return QStringLiteral("体积未知");
    // For example, 1572864 bytes is 1.5 MB, which std::round takes to 2.
    const auto mb = qint64(std::round(double(bytes) / 1048576.0));
    return prefix + QString::number(mb) + QStringLiteral(" MB");
}

QString modelDownloadText(qint64 asrBytes, qint64 ttsBytes)
{
    QStringList lines;
    // A negative count still adds a line, which sizeText words as unknown size.
    if (asrBytes != 0)
        lines << QStringLiteral("• 语音识别模型（识别你说的话）：") + sizeText(asrBytes, QStringLiteral("约 "));
    if (ttsBytes != 0)
        lines << QStringLiteral("• 语音合成模型（老师的朗读）：") + sizeText(ttsBytes, QStringLiteral("约 "));
    // Negative counts are clamped to 0 for the total; if both are unknown or zero, the total also
    // reads as unknown size.
    const QString total = sizeText(std::max<qint64>(asrBytes, 0) + std::max<qint64>(ttsBytes, 0), QStringLiteral("合计约 "));
    return QStringLiteral("首次使用离线语音需下载以下模型（") + total + QStringLiteral("）：\n\n") + lines.join(u'\n')
        + QStringLiteral("\n\n仅下载一次，之后可完全离线使用。拒绝后语音功能不可用（仍可文字输入），也可在设置页改用「设备自带」语音。\n\n建议在 Wi-Fi 环境下下载。是否现在下载？");
}

} // namespace turnrules
