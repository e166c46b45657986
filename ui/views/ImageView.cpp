/*
 * Holds the preview widget and the one preview window. TPictureView fits a picture into itself and
 * caches a scaled pixmap until the size or picture changes. TImageViewForm keeps (entry, path)
 * pairs for an album's pictures and maps m_index to a position in them; Refresh and Step choose
 * the picture, and Load decodes it on a one-thread pool. Each load bumps m_generation; the worker
 * checks it before decoding, and the relayed result checks it again on the main thread, so only
 * the newest request reaches the widget.
 */
#include "ImageView.h"

#include "model/Folder.h"
#include "model/MainThread.h"
#include "photo/AlbumDatabase.h"
#include "photo/PictureReader.h"
#include "ui/base/Registry.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace vemor {

namespace {

// The same key is used to restore the placement in the constructor and to save it in the
// destructor.
const QString SettingsKey = QStringLiteral("Dravelin\\Vemor");
constexpr int PanelWidth = 84;

// The QPointer turns null once the form is deleted on close, so Instance then reports no window.
QPointer<TImageViewForm>& TheForm() {
    static QPointer<TImageViewForm> form;
    return form;
}

// Pictures are decoded for the largest window they can be shown in: the screen.
QSize ScreenBox() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a fixed 1920 by 1080 box is used.
    if (!screen)
        return {1920, 1080};
    // In device pixels: a 1920 by 1080 screen at ratio 1.5 gives 2880 by 1620.
    return screen->size() * screen->devicePixelRatio();
}

} // namespace

// ---- the picture -----------------------------------------------------------------------------

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPictureView::SetPicture(const QImage& picture, const QString& text) {
    m_picture = picture;
    m_text = text;
    // Clears the cache so the next paint scales the new picture.
    m_scaled = QPixmap();
    update();
}

QRect TPictureView::PictureRect() const {
    // An empty rect makes paintEvent draw m_text instead.
    if (m_picture.isNull() || width() <= 0 || height() <= 0)
        return {};
    // Example: 4000 by 3000 into 800 by 500 gives 666 by 500, placed at x = (800 - 666) / 2 = 67,
    // y = 0.
    const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void TPictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRect target = PictureRect();
    if (target.isEmpty()) {
        painter.drawText(rect(), Qt::AlignCenter, m_text);
        return;
    }
    // Rescales only when the target size differs from the cached pixmap; SetPicture and
    // resizeEvent clear the cache.
    if (m_scaled.size() != target.size())
        m_scaled = QPixmap::fromImage(
            m_picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.drawPixmap(target.topLeft(), m_scaled);
}

void TPictureView::resizeEvent(QResizeEvent* event) {
    m_scaled = QPixmap();
    QWidget::resizeEvent(event);
}

// ---- the window ------------------------------------------------------------------------------

TImageViewForm::TImageViewForm(QWidget* parent, const QRect& defaultRect)
    : QDialog(parent), Image(new TPictureView(this)), bnOK(new QPushButton(QStringLiteral("OK"), this)),
      bnPrev(new QPushButton(QStringLiteral("<<  Previous"), this)),
      bnNext(new QPushButton(QStringLiteral("Next  >>"), this)) {
    setObjectName(QStringLiteral("ImageViewForm"));
    setWindowTitle(QStringLiteral("Preview"));
    setAttribute(Qt::WA_DeleteOnClose);
    bnOK->setObjectName(QStringLiteral("bnOK"));
    bnPrev->setObjectName(QStringLiteral("bnPrev"));
    bnNext->setObjectName(QStringLiteral("bnNext"));
    // With autoDefault off none of the buttons becomes the default, so Return does not press one.
    for (QPushButton* button : {bnOK, bnPrev, bnNext})
        button->setAutoDefault(false);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnButtons"));
    auto* buttons = new QVBoxLayout(panel);
    buttons->setContentsMargins(7, 0, 0, 0);
    // 84 pixels at the design font; wider when the desktop's font needs it for "<<  Previous".
    int widest = 0;
    for (QPushButton* button : {bnOK, bnPrev, bnNext})
        widest = std::max(widest, button->sizeHint().width());
    // Example: a widest button of 90 pixels gives 97, above the 84 minimum.
    panel->setFixedWidth(std::max(PanelWidth, 7 + widest));
    buttons->addWidget(bnOK);
    buttons->addWidget(bnPrev);
    buttons->addWidget(bnNext);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    layout->setSpacing(0);
    layout->addWidget(Image, 1);
    layout->addWidget(panel);

    // Escape rejects the dialog, which closes (and frees) it like OK.
    connect(bnOK, &QPushButton::clicked, this, &QWidget::close);
    connect(bnPrev, &QPushButton::clicked, this, [this] { Step(-1); });
    connect(bnNext, &QPushButton::clicked, this, [this] { Step(+1); });
    // One thread means decodes run one at a time, and clear() in Load can drop the queued ones.
    m_pool.setMaxThreadCount(1);
    // Shared, so tasks in flight keep the relay alive after the form is gone.
    m_relay = std::make_shared<TMainThreadRelay>(this);
    TheForm() = this;
    RestorePlacement(this, defaultRect, SettingsKey, false);
}

TImageViewForm::~TImageViewForm() {
    // Bumping the generation makes a task not yet begun return early, and clear() drops the queued
    // ones.
    m_relay->Detach(); // a decode in flight ends unseen
    ++m_generation;
    m_pool.clear();
    SavePlacement(this, SettingsKey);
}

TImageViewForm* TImageViewForm::Instance() {
    return TheForm().data();
}

void TImageViewForm::SetAlbum(const TFolder* album, int index) {
    m_pictures.clear();
    // Only non-folder picture files are kept, each with its entry index so navigation maps back to
    // the album.
    if (album)
        for (int i = 0; i < album->Count(); ++i) {
            const TFileRec& entry = album->Item(i);
            if (!entry.IsFolder() && IsPictureFile(entry.SourcePath))
                m_pictures.push_back({i, QString::fromStdString(entry.SourcePath)});
        }
    // The index may name a non-picture entry or lie past the end; Position resolves it.
    m_index = index;
    Refresh();
}

int TImageViewForm::Position() const {
    // The first picture at or after the entry; past the last picture, the last one.
    for (size_t p = 0; p < m_pictures.size(); ++p)
        if (m_pictures[p].entry >= m_index)
            return static_cast<int>(p);
    return static_cast<int>(m_pictures.size()) - 1;
}

void TImageViewForm::Refresh() {
    const int position = Position();
    // No pictures: the generation bump makes any pending decode be discarded.
    if (position < 0) {
        m_index = -1;
        bnPrev->setEnabled(false);
        bnNext->setEnabled(false);
        ++m_generation;
        m_loadingPath.clear();
        m_shownPath.clear();
        Image->SetPicture({});
        return;
    }
    // Snaps m_index to the entry actually shown.
    m_index = m_pictures[static_cast<size_t>(position)].entry;
    bnPrev->setEnabled(position > 0);
    bnNext->setEnabled(position < static_cast<int>(m_pictures.size()) - 1);
    Load(m_pictures[static_cast<size_t>(position)].path);
}

void TImageViewForm::Step(int delta) {
    // The step starts from the position of m_index, so a non-picture index is resolved first.
    const int position = Position() + delta;
    if (position < 0 || position >= static_cast<int>(m_pictures.size()))
        return;
    m_index = m_pictures[static_cast<size_t>(position)].entry;
    Refresh();
}

void TImageViewForm::Load(const QString& path) {
    // m_loadingPath is cleared only when the album has no pictures, so taking an album again on
    // the same picture does not decode it again.
    if (path == m_loadingPath)
        return; // shown already, or on its way
    m_loadingPath = path;
    const quint64 generation = ++m_generation;
    const QSize box = ScreenBox();
    // Drops loads queued but not begun; one already running finishes but fails the generation
    // check.
    m_pool.clear();
    m_pool.start([this, generation, path, box, relay = m_relay] {
        // Checked before decoding, so superseded requests skip the costly read.
        if (generation != m_generation.load())
            return; // another picture was asked for before this one was begun
        const TShownPicture shown = ReadPictureToShow(path.toStdString(), box);
        const QString error = QString::fromStdString(shown.error);
        // The result is posted to the main thread, where the generation is checked again because a
        // newer load may have been asked for during the decode.
        relay->Post([this, generation, path, picture = shown.image, error] {
            if (generation != m_generation.load())
                return;
            m_shownPath = path;
            // A null image shows the decoder's error text instead.
            Image->SetPicture(picture, picture.isNull() ? error : QString());
            emit PictureShown(path);
        });
    });
}

TImageViewForm* ShowPreview(const TFolder* album, int index, QWidget* mainWindow) {
    TImageViewForm* form = TImageViewForm::Instance();
    if (!form) {
        // Without a main window, the primary screen's available area is the default.
        QRect area =
            mainWindow ? mainWindow->geometry() : QGuiApplication::primaryScreen()->availableGeometry();
        form = new TImageViewForm(mainWindow, area.adjusted(100, 100, -100, -100));
    }
    form->SetAlbum(album, index);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

} // namespace vemor
