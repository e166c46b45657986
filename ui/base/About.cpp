/*
 * Builds the About dialog and its helpers: the short version cut from the build's version macro,
 * the two maker links, and a link opener that can be replaced. TAboutForm stacks a glowing product
 * name, a turning disc, the version, three lines of text, two link labels and a Close button. Both
 * link labels send their clicks through OpenLink, which calls whatever LinkOpener holds and shows
 * an error message when that fails.
 */
#include "ui/base/About.h"

#include "ui/base/Msg.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#ifndef VEMOR_FILE_VERSION
#error "VEMOR_FILE_VERSION comes from the project's version"
#endif

namespace vemor {

namespace {

// A disc that turns while the window is open.
class TTurningDisc : public QWidget {
public:
    // The timer is a child of the widget, so it is freed with it; each 50 ms tick turns the disc 6
    // degrees, which makes one turn in 60 ticks, or 3 seconds.
    explicit TTurningDisc(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("TurningDisc"));
        setFixedSize(64, 64);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 6) % 360;
            update();
        });
        timer->start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moving the origin to the centre before rotating makes the disc spin about its middle;
        // the 60-wide disc leaves 2 pixels free on each side of the 64-pixel box.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        const QRectF disc(-30, -30, 60, 60);
        QConicalGradient shine(0, 0, 0);
        shine.setColorAt(0.0, QColor(200, 200, 210));
        shine.setColorAt(0.25, QColor(170, 220, 255));
        shine.setColorAt(0.5, QColor(230, 200, 250));
        shine.setColorAt(0.75, QColor(255, 240, 190));
        shine.setColorAt(1.0, QColor(200, 200, 210));
        painter.setBrush(shine);
        painter.setPen(QColor(120, 120, 130));
        painter.drawEllipse(disc);
        // The hole is filled with the window colour so it looks cut out, and the grey pen still
        // draws a rim around it.
        painter.setBrush(palette().window());
        painter.drawEllipse(QRectF(-6, -6, 12, 12));
    }

private:
    int m_angle = 0;
};

QLabel* LinkLabel(const QUrl& url, const QString& text, QWidget* parent) {
    // Only the text is HTML-escaped. Clicks go through OpenLink, not Qt's own link opening, so a
    // replaced LinkOpener and the error message both apply.
    auto* label =
        new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(), text.toHtmlEscaped()), parent);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) { OpenLink(QUrl(link)); });
    return label;
}

} // namespace

QString FileVersion() {
    return QStringLiteral(VEMOR_FILE_VERSION);
}

QString ShortVersionText(const QString& fileVersion) {
    QStringList fields = fileVersion.split('.');
    while (fields.size() > 2)
        fields.removeLast();
    QString text = fields.join('.');
    while (text.startsWith('.'))
        text.remove(0, 1);
    while (text.endsWith('.'))
        text.chop(1);
    return text;
}

QUrl SupportMailUrl() {
    return QUrl(QStringLiteral("mailto:support@vemor.example"));
}
QUrl HomePageUrl() {
    return QUrl(QStringLiteral("https://vemor.example/"));
}

std::function<bool(const QUrl&)>& LinkOpener() {
    // A function-local static returned by reference, so a test can assign its own opener, and that
    // opener stays in place for the rest of the run.
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

bool OpenLink(const QUrl& url) {
    if (LinkOpener()(url))
        return true;
    ShowErrorMessage(QStringLiteral("No program on this system could open \"%1\".").arg(url.toString()));
    return false;
}

TAboutForm::TAboutForm(const QString& productName, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(this);

    auto* product = new QLabel(productName, this);
    product->setObjectName(QStringLiteral("lbProduct"));
    QFont big = product->font();
    big.setPointSize(28);
    big.setBold(true);
    product->setFont(big);
    product->setAlignment(Qt::AlignCenter);
    // The name glows from blue to violet and back.
    auto* glow = new QTimer(product);
    // step runs from 0 to 119, and the hue climbs from 210 to 270 and falls back; at step 90 it is
    // 210 + 30 = 240. With 60 ms ticks one cycle takes 7.2 seconds.
    connect(glow, &QTimer::timeout, product, [product, step = 0]() mutable {
        step = (step + 1) % 120;
        const int hue = 210 + (step < 60 ? step : 120 - step);
        product->setStyleSheet(QStringLiteral("color: %1").arg(QColor::fromHsv(hue, 200, 200).name()));
    });
    glow->start(60);
    layout->addWidget(product);

    auto* disc = new TTurningDisc(this);
    layout->addWidget(disc, 0, Qt::AlignHCenter);

    auto* version = new QLabel(QStringLiteral("Version  ") + ShortVersionText(FileVersion()), this);
    version->setObjectName(QStringLiteral("lbVersion"));
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);
    for (const char* line : {"Do you have an  excellent idea for the product?", "Do you lack some features?",
                             "Do you want to communicate with pleasant people?"})
        layout->addWidget(new QLabel(QString::fromLatin1(line), this));

    QLabel* mail = LinkLabel(SupportMailUrl(), QStringLiteral("Write us!"), this);
    mail->setObjectName(QStringLiteral("lbWriteUs"));
    layout->addWidget(mail);
    QLabel* web = LinkLabel(HomePageUrl(), HomePageUrl().toString(), this);
    web->setObjectName(QStringLiteral("lbHomePage"));
    layout->addWidget(web);

    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("bnClose"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);
}

void ShowAbout(const QString& productName, QWidget* parent) {
    // A dialog on the stack: exec blocks until it closes, and the dialog is destroyed with its
    // timers on return.
    TAboutForm form(productName, parent);
    form.exec();
}

} // namespace vemor
