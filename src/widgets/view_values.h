#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Values the training screen's views derive from the controller's numbers: percentages, the
// proximity band and the usage colour. Plain functions, checked case by case; QML reaches them
// through the ViewValues singleton.
namespace viewvalues {

enum class Band { high, middle, low };

// value × 100 rounded to the nearest integer, halves away from zero; 0 for a value that is not a
// number.
int percent(double value);
// The share a bar is filled to: clamped to 0..1; 0 for a value that is not a number.
double unitShare(double value);
// s ≥ 0.7 high; else s ≥ 0.4 middle; else low (a score that is not a number is low).
Band proximityBand(double score);
QColor bandColor(Band band);
// Green below 0.6, orange up to 0.85 (exclusive), red from 0.85 and for a ratio that is not a
// number; a ratio is clamped to 0..1 first.
QColor usageColor(double ratio);

} // namespace viewvalues

class ViewValues : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ViewValues(QObject *parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE int percent(double value) const { return viewvalues::percent(value); }
    Q_INVOKABLE double unitShare(double value) const { return viewvalues::unitShare(value); }
    Q_INVOKABLE QColor bandColor(double score) const
    {
        return viewvalues::bandColor(viewvalues::proximityBand(score));
    }
    Q_INVOKABLE QColor usageColor(double ratio) const { return viewvalues::usageColor(ratio); }
};
