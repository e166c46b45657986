/*
 * Gives the custom gauges, the LED line and the value labels accessible interfaces that report
 * their values and shown text. OwnAccessible is a factory that picks an interface class by the
 * object's class name and returns null for anything else. InstallOwnAccessibility registers that
 * factory once, however often the controls call it. The two Announce functions send value and name
 * events only while an assistive technology is active.
 */
#include "ui/widgets/Accessible.h"

#include "ui/widgets/CDGauge.h"
#include "ui/widgets/GradientGauge.h"
#include "ui/widgets/SCLED.h"
#include "ui/widgets/ValueLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

namespace vemor {

namespace {

// The capacity gauge: its value is what the compilation uses, its maximum the room on the disc,
// its text the figures written on it ("123.4 MB of 650.0 MB free").
class TCDGaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // The capacity gauge always reads as a progress bar; it has no way to be moved.
    explicit TCDGaugeAccessible(TCDGauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

    // Only the value interface is added here; every other type goes to the widget's own handling.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // Both texts give the figures. FiguresText returns an empty string while the used amount
        // is negative.
        if (t == QAccessible::Value || t == QAccessible::Description)
            return Gauge()->FiguresText();
        return QAccessibleWidget::text(t);
    }
    // A negative used amount (no figures yet) reads as 0.
    QVariant currentValue() const override { return std::max(0.0, Gauge()->Used()); }
    // The gauge is read-only: a value set by a screen reader is ignored.
    void setCurrentValue(const QVariant&) override {}
    // A negative room reads as 0, the same as the minimum.
    QVariant maximumValue() const override { return std::max(0.0, Gauge()->Room()); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    TCDGauge* Gauge() const { return static_cast<TCDGauge*>(widget()); }
};

// The buffer bar and the player's position bar; the latter can be moved, as a slider is.
class TGradientGaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // The role is fixed when the interface is made, from ShowThumb at that moment.
    explicit TGradientGaugeAccessible(TGradientGauge* gauge)
        : QAccessibleWidget(gauge, gauge->ShowThumb ? QAccessible::Slider : QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const TGradientGauge* gauge = Gauge();
            const int span = gauge->Max() - gauge->Min();
            // Reports the place within the range. For example, min 10, max 60 and value 35 give 25
            // * 100 / 50 = "50 %". A range of zero width gives "0 %".
            const int percent = span > 0 ? (gauge->Value() - gauge->Min()) * 100 / span : 0;
            return QStringLiteral("%1 %").arg(percent);
        }
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Gauge()->Value(); }
    void setCurrentValue(const QVariant& value) override {
        // Only a thumb bar that is enabled accepts a new value. The player disables its bar while
        // no file is open.
        if (Gauge()->ShowThumb && Gauge()->isEnabled())
            Gauge()->SetValue(value.toInt());
    }
    QVariant maximumValue() const override { return Gauge()->Max(); }
    QVariant minimumValue() const override { return Gauge()->Min(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    TGradientGauge* Gauge() const { return static_cast<TGradientGauge*>(widget()); }
};

// The player's scrolling line: static text whose name is what it shows.
class TSCLEDAccessible : public QAccessibleWidget {
public:
    explicit TSCLEDAccessible(TSCLED* led) : QAccessibleWidget(led, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        // The LED text is the name only when no accessible name is set. An explicit name always
        // wins for Name, but Value and Description always give the text.
        if (t == QAccessible::Value || (t == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return static_cast<TSCLED*>(widget())->Text();
        if (t == QAccessible::Description)
            return static_cast<TSCLED*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

// A figure beside its caption: the name is the caption (the accessible name), the value the
// figure shown.
class TValueLabelAccessible : public QAccessibleWidget {
public:
    explicit TValueLabelAccessible(TValueLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        // Trimming drops the padding spaces, so " 00:00 " is read as "00:00".
        const QString shown = static_cast<QLabel*>(widget())->text().trimmed();
        if (t == QAccessible::Value || (t == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return shown;
        return QAccessibleWidget::text(t);
    }
};

// Qt passes the class name from the meta-object, namespace included, which is why the names carry
// "vemor::". A null result leaves the object to the other factories.
QAccessibleInterface* OwnAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("vemor::TCDGauge"))
        return new TCDGaugeAccessible(static_cast<TCDGauge*>(object));
    if (className == QLatin1String("vemor::TGradientGauge"))
        return new TGradientGaugeAccessible(static_cast<TGradientGauge*>(object));
    if (className == QLatin1String("vemor::TSCLED"))
        return new TSCLEDAccessible(static_cast<TSCLED*>(object));
    if (className == QLatin1String("vemor::TValueLabel"))
        return new TValueLabelAccessible(static_cast<TValueLabel*>(object));
    return nullptr;
}

} // namespace

void InstallOwnAccessibility() {
    // A function-local static runs the lambda only on the first call, so the factory is registered
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(&OwnAccessible);
        return true;
    }();
    (void)installed;
}

void AnnounceValueChange(QWidget* widget, double value) {
    // Without an active assistive technology no event is built or sent.
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}

void AnnounceTextChange(QWidget* widget) {
    if (!QAccessible::isActive())
        return;
    // The name changes because the LED and the value labels give their shown text as the name when
    // no accessible name is set.
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace vemor
