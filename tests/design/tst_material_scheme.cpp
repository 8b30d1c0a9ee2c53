// The Material colour scheme against the reference implementation (npm
// @material/material-color-utilities, run under Node), and the app theme built on it.

#include "design/app_colors.h"
#include "design/build_app_theme.h"
#include "design/material_scheme.h"
#include "design/theme_mode.h"
#include "test_support.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Links the design module's QML plugin into the test so that the import Quillo.Design in the
// inline component resolves.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)

namespace {

// Lists only the properties MaterialScheme declares itself (from propertyOffset on), in
// declaration order; the same order is sent to the reference script and used to index its answers.
QStringList roleNames()
{
    QStringList names;
    const QMetaObject &mo = MaterialScheme::staticMetaObject;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
        names << QString::fromLatin1(mo.property(i).name());
    return names;
}

// Reads a role by its property name through the gadget's meta-object, so a role list built at run
// time can be compared without naming each member.
QRgb roleValue(const MaterialScheme &scheme, const QString &role)
{
    const QMetaObject &mo = MaterialScheme::staticMetaObject;
    const int index = mo.indexOfProperty(role.toLatin1().constData());
    return mo.property(index).readOnGadget(&scheme).value<QColor>().rgba();
}

// Drops alpha and prints six lowercase hex digits padded with zeros, e.g. 0xFF0D47A1 becomes
// #0d47a1; comparing these strings gives readable failure messages.
QString hex(QRgb argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// A fixed list of seeds that reaches the awkward corners of the gamut: greys (no hue at all),
// near-greys, black and white, the sRGB primaries and secondaries, yellows and greens (where
// high chroma exists only at high tones), deep blues (only at low tones), a hue sweep at three
// strengths, the app's own colours and a spread of pseudo-random colours.
QList<QRgb> seeds()
{
    QList<QRgb> list{
        0xFF5C7C99, 0xFFF2A6BE,
        0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF7F7F7F, 0xFF010101, 0xFFFEFEFE, 0xFF333333, 0xFFCCCCCC,
        0xFF7F8081, 0xFF808180, 0xFF817F80, 0xFFF5F5F0, 0xFF101418, 0xFFE0E0E4,
        0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF,
        0xFFFFEB3B, 0xFFFFC107, 0xFFCDDC39, 0xFF8BC34A, 0xFF4CAF50, 0xFF009688, 0xFFEEFF41,
        0xFF76FF03, 0xFF1B5E20, 0xFF827717, 0xFFFFF9C4, 0xFF33691E,
        0xFF2196F3, 0xFF0D47A1, 0xFF2962FF, 0xFF3F51B5, 0xFF673AB7, 0xFF00B0FF, 0xFF000080, 0xFF1A237E,
        0xFF6750A4, 0xFFB3261E, 0xFF4285F4, 0xFFEA4335, 0xFFFBBC05, 0xFF34A853,
    };
    for (AppThemeMode mode : {AppThemeMode::indigo, AppThemeMode::macaron}) {
        for (int r = 0; r <= static_cast<int>(AppColors::Role::bg); ++r)
            list << AppColors::role(static_cast<AppColors::Role>(r), mode);
    }
    // The sweep repeats some fixed seeds: hue 0 at full saturation and value is 0xFFFF0000 and hue
    // 120 is 0xFF00FF00, so the final pass drops them.
    for (int h = 0; h < 360; h += 10) {
        list << QColor::fromHsv(h, 255, 255).rgba() << QColor::fromHsv(h, 60, 200).rgba()
             << QColor::fromHsv(h, 255, 90).rgba();
    }
    // A fixed starting state and a linear congruential step make the pseudo-random seeds the same
    // on every run; the top 24 bits of each state become the RGB part, with alpha forced opaque.
    quint32 state = 20240229u;
    for (int i = 0; i < 90; ++i) {
        state = state * 1664525u + 1013904223u;
        list << (0xFF000000u | (state >> 8));
    }
    // Keeps the first occurrence of each seed, so the list order, and with it which seeds get the
    // extra contrast cases, stays stable.
    QList<QRgb> unique;
    for (QRgb seed : list) {
        if (!unique.contains(seed))
            unique << seed;
    }
    return unique;
}

// One scheme to compute: a seed colour and a contrast level, 0.0 for the standard cases.
struct Case
{
    QRgb seed;
    double contrast;
};

// Runs the reference for every case; empty (with a failure recorded) when it cannot run.
QList<QList<QRgb>> referenceSchemes(const QList<Case> &cases, const QStringList &roles, QString *error)
{
    const QString nodeModules = testsupport::depsDir() + QStringLiteral("/node/node_modules");
    const QString esbuild = nodeModules + QStringLiteral("/esbuild/bin/esbuild");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString script = testsupport::sourceDir() + QStringLiteral("/tests/design/material_reference.mjs");
    // Each missing prerequisite is reported through error with an empty result; the caller fails
    // on a non-empty error before looking at any scheme.
    if (node.isEmpty()) {
        *error = QStringLiteral("node is not installed");
        return {};
    }
    if (!QFileInfo::exists(nodeModules + QStringLiteral("/@material/material-color-utilities/package.json"))
        || !QFileInfo::exists(esbuild)) {
        *error = QStringLiteral("@material/material-color-utilities or esbuild missing under %1 (run tools/setup.sh)")
                     .arg(nodeModules);
        return {};
    }

    // The temporary directory holds the bundle only for this call and is removed on return.
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("material_reference.cjs"));
    QProcess bundler;
    // NODE_PATH lets esbuild resolve the library from the dependency folder; the bundled CommonJS
    // file carries the library with it, so node runs it without that variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), nodeModules);
    bundler.setProcessEnvironment(env);
    bundler.start(esbuild, {script, QStringLiteral("--bundle"), QStringLiteral("--platform=node"),
                         QStringLiteral("--format=cjs"), QStringLiteral("--log-level=warning"),
                         QStringLiteral("--outfile=") + bundle});
    // Waits up to 120 s; a timeout or a non-zero exit turns the bundler's stderr into the error.
    if (!bundler.waitForFinished(120000) || bundler.exitCode() != 0) {
        *error = QStringLiteral("esbuild failed: ") + QString::fromLocal8Bit(bundler.readAllStandardError());
        return {};
    }

    QJsonArray jsonCases;
    for (const Case &c : cases)
        jsonCases.append(QJsonArray{static_cast<qint64>(c.seed), c.contrast});
    const QJsonObject request{{QStringLiteral("roles"), QJsonArray::fromStringList(roles)},
                              {QStringLiteral("cases"), jsonCases}};
    QProcess reference;
    reference.start(node, {bundle});
    // The request goes on stdin and the write channel is closed so the script sees end of input;
    // the answer is read from stdout after exit.
    reference.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    reference.closeWriteChannel();
    if (!reference.waitForFinished(120000) || reference.exitCode() != 0) {
        *error = QStringLiteral("the reference script failed: ")
            + QString::fromLocal8Bit(reference.readAllStandardError());
        return {};
    }
    // Output that is not the expected JSON yields no schemes, which the caller's size comparison
    // then reports.
    const QJsonArray schemes =
        QJsonDocument::fromJson(reference.readAllStandardOutput()).object().value(QStringLiteral("schemes")).toArray();
    QList<QList<QRgb>> result;
    for (const QJsonValue &scheme : schemes) {
        QList<QRgb> values;
        for (const QJsonValue &v : scheme.toArray())
            values << static_cast<QRgb>(v.toInteger());
        result << values;
    }
    return result;
}

// The nine roles the app theme sets by hand; the override tables are indexed in this order, and
// every other role must equal the seed-derived scheme.
const char *const kOverriddenRoles[] = {"primary", "onPrimary", "secondary", "onSecondary", "surface",
                                        "onSurface", "error", "onError", "outline"};

} // namespace

class TestMaterialScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesReferenceForEveryRole();
    void knownSchemeValues_data();
    void knownSchemeValues();
    void appThemeOverrides_data();
    void appThemeOverrides();
    void appThemeKeepsDerivedRoles();
    void appColorsSchemeFollowsThemeMode();
};

void TestMaterialScheme::matchesReferenceForEveryRole()
{
    const QStringList roles = roleNames();
    // Fails if MaterialScheme gains or loses a property without kMaterialRoleCount following.
    QCOMPARE(roles.size(), kMaterialRoleCount);

    const QList<QRgb> seedList = seeds();
    // The contrast loop below reads up to seedList[195] (i = 39 times 5); this check fails first,
    // showing the count, if the list is shorter.
    QVERIFY2(seedList.size() >= 202, qPrintable(QString::number(seedList.size())));
    QList<Case> cases;
    for (QRgb seed : seedList)
        cases.append({seed, 0.0});
    // The other contrast levels exercise the tone adjustments that standard contrast rarely needs.
    for (int i = 0; i < 40; ++i) {
        // Every fifth of the first 200 seeds gets four extra levels, 160 cases in all.
        for (double level : {-1.0, -0.5, 0.5, 1.0})
            cases.append({seedList[i * 5], level});
    }

    QString error;
    const QList<QList<QRgb>> reference = referenceSchemes(cases, roles, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One scheme per case in case order; a short answer fails here rather than indexing past its
    // end.
    QCOMPARE(reference.size(), cases.size());

    int mismatches = 0;
    QStringList report;
    for (int i = 0; i < cases.size(); ++i) {
        const MaterialScheme ours = MaterialScheme::fromSeed(cases[i].seed, cases[i].contrast);
        QCOMPARE(reference[i].size(), roles.size());
        for (int r = 0; r < roles.size(); ++r) {
            const QRgb mine = roleValue(ours, roles[r]);
            if (mine != reference[i][r]) {
                ++mismatches;
                // Every mismatch is counted, but only the first 30 are described, keeping the
                // failure message readable.
                if (report.size() < 30) {
                    report << QStringLiteral("seed %1 contrast %2 %3: ours %4, reference %5")
                                  .arg(hex(cases[i].seed)).arg(cases[i].contrast).arg(roles[r], hex(mine),
                                                                                      hex(reference[i][r]));
                }
            }
        }
    }
    // The total is cases times roles, so the message shows what share of values differ.
    QVERIFY2(mismatches == 0, qPrintable(QStringLiteral("%1 of %2 role values differ:\n")
                                             .arg(mismatches).arg(cases.size() * roles.size())
                                         + report.join(QLatin1Char('\n'))));
}

void TestMaterialScheme::knownSchemeValues_data()
{
    QTest::addColumn<uint>("seed");
    QTest::addColumn<QString>("role");
    QTest::addColumn<uint>("expected");
    QTest::newRow("indigo primaryContainer") << 0xFF5C7C99u << "primaryContainer" << 0xFFCCE5FFu;
    QTest::newRow("indigo secondaryContainer") << 0xFF5C7C99u << "secondaryContainer" << 0xFFD4E4F6u;
    QTest::newRow("indigo surfaceContainerHighest") << 0xFF5C7C99u << "surfaceContainerHighest" << 0xFFE0E2E8u;
    QTest::newRow("macaron primaryContainer") << 0xFFF2A6BEu << "primaryContainer" << 0xFFFFD9E3u;
    QTest::newRow("macaron secondaryContainer") << 0xFFF2A6BEu << "secondaryContainer" << 0xFFFFD9E3u;
    QTest::newRow("macaron surfaceContainerHighest") << 0xFFF2A6BEu << "surfaceContainerHighest" << 0xFFEFDFE1u;
    // Shadow and scrim are black in every scheme; white has no hue, so every palette is grey.
    QTest::newRow("shadow") << 0xFF5C7C99u << "shadow" << 0xFF000000u;
    QTest::newRow("white seed, grey container") << 0xFFFFFFFFu << "surfaceContainerLowest" << 0xFFFFFFFFu;
}

void TestMaterialScheme::knownSchemeValues()
{
    QFETCH(uint, seed);
    QFETCH(QString, role);
    QFETCH(uint, expected);
    // The hex comparison gives a readable message but drops alpha, so alpha is checked on its own.
    QCOMPARE(hex(roleValue(MaterialScheme::fromSeed(seed), role)), hex(expected));
    QCOMPARE(qAlpha(roleValue(MaterialScheme::fromSeed(seed), role)), 255);
}

void TestMaterialScheme::appThemeOverrides_data()
{
    QTest::addColumn<AppThemeMode>("mode");
    QTest::addColumn<QString>("role");
    QTest::addColumn<uint>("expected");
    // Expected values in the order of kOverriddenRoles, one table per theme mode.
    const uint indigo[] = {0xFF5C7C99, 0xFFFFFFFF, 0xFF2563EB, 0xFFFFFFFF, 0xFFFFFFFF,
                           0xFF1A1A2E, 0xFFDC2626, 0xFFFFFFFF, 0xFFE5E7EB};
    const uint macaron[] = {0xFFF2A6BE, 0xFF463F39, 0xFFC7CEEA, 0xFF463F39, 0xFFFFFFFF,
                            0xFF463F39, 0xFFE26D6D, 0xFFFFFFFF, 0xFFECE5DD};
    for (int i = 0; i < 9; ++i) {
        const QString role = QLatin1String(kOverriddenRoles[i]);
        // Row names come from the role, e.g. "indigo primary".
        QTest::addRow("indigo %s", kOverriddenRoles[i]) << AppThemeMode::indigo << role << indigo[i];
        QTest::addRow("macaron %s", kOverriddenRoles[i]) << AppThemeMode::macaron << role << macaron[i];
    }
}

void TestMaterialScheme::appThemeOverrides()
{
    QFETCH(AppThemeMode, mode);
    QFETCH(QString, role);
    QFETCH(uint, expected);
    QCOMPARE(hex(roleValue(buildAppTheme(mode), role)), hex(expected));
}

void TestMaterialScheme::appThemeKeepsDerivedRoles()
{
    for (AppThemeMode mode : {AppThemeMode::indigo, AppThemeMode::macaron}) {
        const MaterialScheme theme = buildAppTheme(mode);
        // The derived scheme starts from the mode's primary app colour, so every role the theme
        // does not override must match it.
        const MaterialScheme derived = MaterialScheme::fromSeed(AppColors::role(AppColors::Role::primary, mode));
        int kept = 0;
        for (const QString &role : roleNames()) {
            if (std::find_if(std::begin(kOverriddenRoles), std::end(kOverriddenRoles),
                             [&](const char *r) { return role == QLatin1String(r); })
                != std::end(kOverriddenRoles))
                continue;
            QVERIFY2(roleValue(theme, role) == roleValue(derived, role), qPrintable(role));
            ++kept;
        }
        // Counting the roles that passed proves the skip list removed exactly the nine overrides.
        QCOMPARE(kept, roleNames().size() - 9);
    }
    QCOMPARE(hex(buildAppTheme(AppThemeMode::indigo).primaryContainer.rgba()), QStringLiteral("#cce5ff"));
    QCOMPARE(hex(buildAppTheme(AppThemeMode::macaron).surfaceContainerHighest.rgba()), QStringLiteral("#efdfe1"));
}

void TestMaterialScheme::appColorsSchemeFollowsThemeMode()
{
    // The mode is set before AppColors and the spy exist, so the spy counts only the switch to
    // macaron below.
    themeMode().setValue(AppThemeMode::indigo);
    AppColors colors;
    QSignalSpy changed(&colors, &AppColors::colorsChanged);
    QCOMPARE(colors.scheme(), buildAppTheme(AppThemeMode::indigo));

    // The same roles as QML sees them, through the singleton and the value type.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The URL gives the inline component a location; nothing is loaded from it.
    component.setData("import QtQuick\nimport Quillo.Design\nQtObject {\n"
                      "    property color container: AppColors.scheme.primaryContainer\n"
                      "    property color outline: AppColors.scheme.outline\n}\n",
                      QUrl(QStringLiteral("qrc:/tst_material_scheme.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(hex(object->property("container").value<QColor>().rgba()), QStringLiteral("#cce5ff"));
    QCOMPARE(hex(object->property("outline").value<QColor>().rgba()), QStringLiteral("#e5e7eb"));

    themeMode().setValue(AppThemeMode::macaron);
    // Exactly one colorsChanged for one mode switch, and the bound QML properties read the new
    // scheme right after it, with no event loop turn in between.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(colors.scheme(), buildAppTheme(AppThemeMode::macaron));
    QCOMPARE(hex(object->property("container").value<QColor>().rgba()), QStringLiteral("#ffd9e3"));
    QCOMPARE(hex(object->property("outline").value<QColor>().rgba()), QStringLiteral("#ece5dd"));
    // The mode is shared process state, so it is put back to indigo for whatever runs after.
    themeMode().setValue(AppThemeMode::indigo);
}

QTEST_MAIN(TestMaterialScheme)
#include "tst_material_scheme.moc"
