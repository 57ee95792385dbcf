// The dialog window made from a dialog template, and its controls.
#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <cstdlib>
#include <new>

#include "framework/backend.h"
#include "framework/qt/qt_backend.h"

namespace afx_qt {

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  const long long half = std::llabs(static_cast<long long>(c)) / 2;
  const bool negative = (p < 0) != (c < 0);
  const long long q = (std::llabs(p) + half) / std::llabs(static_cast<long long>(c));
  return static_cast<int>(negative ? -q : q);
}

namespace {

constexpr DWORD kWsVisible = 0x10000000;
constexpr DWORD kWsDisabled = 0x08000000;
const QEvent::Type kPostedEventType = static_cast<QEvent::Type>(QEvent::User + 100);

class PostedEvent : public QEvent {
 public:
  PostedEvent(UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(kPostedEventType), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
  UINT m_message;
  WPARAM m_wParam;
  LPARAM m_lParam;
};

// Receives a window's posted messages on the GUI thread and hands them to
// `deliver`. Qt drops events still queued for it when it is deleted.
class PostReceiver : public QObject {
 public:
  PostReceiver(QObject* parent, std::shared_ptr<Mailbox> mailbox,
               std::function<void(UINT, WPARAM, LPARAM)> deliver)
      : QObject(parent), m_mailbox(std::move(mailbox)), m_deliver(std::move(deliver)) {
    std::lock_guard<std::mutex> guard(m_mailbox->lock);
    m_mailbox->target = this;
  }
  ~PostReceiver() override {
    std::lock_guard<std::mutex> guard(m_mailbox->lock);
    m_mailbox->target = nullptr;
  }
  bool event(QEvent* e) override {
    if (e->type() != kPostedEventType) return QObject::event(e);
    auto* posted = static_cast<PostedEvent*>(e);
    m_deliver(posted->m_message, posted->m_wParam, posted->m_lParam);
    return true;
  }

 private:
  std::shared_ptr<Mailbox> m_mailbox;
  std::function<void(UINT, WPARAM, LPARAM)> m_deliver;
};

BOOL PostTo(Mailbox* mailbox, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(mailbox->lock);
  if (!mailbox->target) return FALSE;
  auto* e = new (std::nothrow) PostedEvent(message, wParam, lParam);
  if (!e) return FALSE;
  QCoreApplication::postEvent(mailbox->target, e);  // takes the event
  return TRUE;
}

void RedrawWidget(QWidget* w, UINT flags) {
  // RDW_UPDATENOW paints before returning, so an owner-draw request reaches
  // the dialog while the caller waits.
  if (flags & RDW_UPDATENOW)
    w->repaint();
  else
    w->update();
}

// A black frame: a one-pixel outline in the window frame colour, as the
// system draws one. Drawn in device pixels: at a fractional scale (125, 150,
// 175 %) the widget may start half-way into a pixel, and a line at its
// logical edge then falls outside the pixels it owns.
class BlackFrame : public QWidget {
 public:
  explicit BlackFrame(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QTransform toDevice = painter.deviceTransform();
    // The pixels the widget owns, in device coordinates: Qt rounds each of
    // its edges to the nearest device pixel, halves up.
    const QRectF box = toDevice.mapRect(QRectF(rect()));
    const int left = qRound(box.left()), top = qRound(box.top());
    const int right = qRound(box.right()) - 1, bottom = qRound(box.bottom()) - 1;
    if (right < left || bottom < top) return;
    painter.setWorldTransform(toDevice.inverted());
    const QColor colour = ToQColor(afx_backend::SysColor(COLOR_WINDOWFRAME));
    const int w = right - left + 1, h = bottom - top + 1;
    painter.fillRect(QRect(left, top, w, 1), colour);
    painter.fillRect(QRect(left, bottom, w, 1), colour);
    painter.fillRect(QRect(left, top, 1, h), colour);
    painter.fillRect(QRect(right, top, 1, h), colour);
  }
};

// An owner-drawn static: each paint is a WM_DRAWITEM to the dialog.
class LampWidget : public QWidget {
 public:
  explicit LampWidget(QWidget* parent) : QWidget(parent) {}
  void SetPeer(ControlPeer* peer) { m_peer = peer; }

 protected:
  void paintEvent(QPaintEvent*) override {
    ControlPeer* peer = m_peer;
    if (!peer) return;
    QPainter painter(this);
    QtDCPeer dcPeer(&painter);
    CDC dc(&dcPeer);
    CWnd scratch;
    AfxDrawItem item{kOdtStatic, static_cast<UINT>(peer->ControlId()), kOdaDrawEntire, 0,
                     peer->WndForHandlers(&scratch), &dc, CRect(0, 0, width(), height())};
    peer->Dialog()->Dispatch(WM_DRAWITEM, static_cast<WPARAM>(peer->ControlId()),
                             reinterpret_cast<LPARAM>(&item));
  }

 private:
  ControlPeer* m_peer = nullptr;  // set once the peer exists
};

// A text static. Before it paints, the dialog's OnCtlColor may choose a
// background colour, which then fills the box the text takes (opaque text).
class StaticLabel : public QLabel {
 public:
  explicit StaticLabel(QWidget* parent) : QLabel(parent) {}
  void SetPeer(ControlPeer* peer) { m_peer = peer; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (ControlPeer* peer = m_peer) {
      QPainter painter(this);
      COLORREF bk = 0;
      if (peer->Dialog()->StaticBackground(peer, &painter, &bk) && !text().isEmpty()) {
        const QRect box = style()->itemTextRect(fontMetrics(), contentsRect(),
                                                static_cast<int>(alignment()), isEnabled(), text());
        painter.fillRect(box.intersected(rect()), ToQColor(bk));
      }
    }
    QLabel::paintEvent(e);
  }

 private:
  ControlPeer* m_peer = nullptr;
};

class LabelPeer : public ControlPeer {
 public:
  LabelPeer(DialogPeer* d, const TemplateControl& t, QLabel* w) : ControlPeer(d, t, w), m_label(w) {}
  void SetText(const CString& text) override { m_label->setText(ToQString(text)); }
  CString GetText() const override { return FromQString(m_label->text()); }

 private:
  QLabel* m_label;
};

class EditPeer : public ControlPeer {
 public:
  EditPeer(DialogPeer* d, const TemplateControl& t, QLineEdit* w) : ControlPeer(d, t, w), m_edit(w) {}
  void SetText(const CString& text) override { m_edit->setText(ToQString(text)); }
  CString GetText() const override { return FromQString(m_edit->text()); }

 private:
  QLineEdit* m_edit;
};

class ButtonPeer : public ControlPeer {
 public:
  ButtonPeer(DialogPeer* d, const TemplateControl& t, QAbstractButton* w) : ControlPeer(d, t, w), m_button(w) {}
  void SetText(const CString& text) override { m_button->setText(ToQString(text)); }
  CString GetText() const override { return FromQString(m_button->text()); }
  // Setting the state does not notify, as with the system's buttons.
  void SetCheck(int state) override {
    if (!m_button->isCheckable()) return;
    m_settingCheck = true;
    m_button->setChecked(state == BST_CHECKED);
    m_settingCheck = false;
  }
  int GetCheck() const override { return m_button->isChecked() ? BST_CHECKED : BST_UNCHECKED; }
  // True while SetCheck changes the state.
  bool SettingCheck() const { return m_settingCheck; }

 private:
  QAbstractButton* m_button;
  bool m_settingCheck = false;
};

// Item data role of a row's detail text, which the dropped list shows after
// the row's own text.
constexpr int kDetailRole = Qt::UserRole + 1;

// A drop-down list with the room for its text that the system's list gives:
// the arrow as wide as the style's scroll bar and one pixel inside the frame
// at the left, so a 60-unit list holds "Below Normal" (12 characters) in the
// dialog's font, where the style's own wider arrow and padding cut it. A row
// that is still too wide shows its end, where names differ ("...c0d0p10").
// The dialog's style: every other widget is drawn by the style beneath as it
// draws them itself.
class CompactComboStyle : public QProxyStyle {
 public:
  // Over the style that takes every colour from the palette, whatever style
  // the desktop picks.
  CompactComboStyle() : QProxyStyle(NewDialogStyle().release()) {}

  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w) const override {
    const QRect given = QProxyStyle::subControlRect(cc, opt, sc, w);
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(opt);
    if (cc != CC_ComboBox || !combo || combo->editable || (sc != SC_ComboBoxArrow && sc != SC_ComboBoxEditField))
      return given;
    // Worked out left to right, then mirrored back as the style gives it.
    const QRect r = opt->rect;
    QRect arrow = visualRect(opt->direction, r, QProxyStyle::subControlRect(cc, opt, SC_ComboBoxArrow, w));
    const int extent = std::min(arrow.width(), pixelMetric(PM_ScrollBarExtent, opt, w));
    arrow.setLeft(arrow.right() - extent + 1);
    if (sc == SC_ComboBoxArrow) return visualRect(opt->direction, r, arrow);
    QRect field = visualRect(opt->direction, r, given);
    const int frame = combo->frame ? pixelMetric(PM_ComboBoxFrameWidth, opt, w) : 0;
    field.setLeft(r.left() + frame + 1);
    field.setRight(arrow.left() - 1);
    return visualRect(opt->direction, r, field);
  }

  void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(opt);
    if (ce == CE_ComboBoxLabel && combo && !combo->editable) {
      const int room = TextRoom(combo, w);
      if (combo->fontMetrics.horizontalAdvance(combo->currentText) > room) {
        QStyleOptionComboBox shown(*combo);
        shown.currentText = combo->fontMetrics.elidedText(combo->currentText, Qt::ElideLeft, room);
        QProxyStyle::drawControl(ce, &shown, p, w);
        return;
      }
    }
    QProxyStyle::drawControl(ce, opt, p, w);
  }

  // Width in pixels the closed box draws its text in: the edit field less
  // the pixel the label keeps clear at each side.
  int TextRoom(const QStyleOptionComboBox* opt, const QWidget* w) const {
    return subControlRect(CC_ComboBox, opt, SC_ComboBoxEditField, w).width() - 2;
  }
};

// Rows of the dropped list: the list's own delegate draws each row, then a
// row's detail text goes after it, right-aligned, one character in from the
// edge.
class DetailDelegate : public QAbstractItemDelegate {
 public:
  explicit DetailDelegate(QAbstractItemDelegate* rows) : m_rows(rows) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (m_rows) m_rows->paint(p, option, index);
    const QString detail = index.data(kDetailRole).toString();
    if (detail.isEmpty()) return;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    p->save();
    p->setFont(option.font);
    p->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(option.rect.adjusted(0, 0, -Margin(option.font), 0), Qt::AlignRight | Qt::AlignVCenter, detail);
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = m_rows ? m_rows->sizeHint(option, index) : QSize();
    const QString detail = index.data(kDetailRole).toString();
    if (!detail.isEmpty()) size.rwidth() += DetailWidth(option.font, detail);
    return size;
  }

  // What a detail adds to its row's width: a gap of two characters, the
  // detail and the margin after it.
  static int DetailWidth(const QFont& font, const QString& detail) {
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("  ") + detail) + Margin(font);
  }
  static int Margin(const QFont& font) { return QFontMetrics(font).averageCharWidth(); }

 private:
  QPointer<QAbstractItemDelegate> m_rows;  // the list's own, which the list owns
};

class ComboPeer : public ControlPeer {
 public:
  // The delegate is the peer's: the dialog deletes its widgets before their
  // peers, so it outlives the list that uses it. The list's style is the
  // dialog's, as every control's.
  ComboPeer(DialogPeer* d, const TemplateControl& t, QComboBox* w, int droppedHeight)
      : ControlPeer(d, t, w), m_combo(w), m_droppedHeight(droppedHeight) {
    m_delegate.reset(new (std::nothrow) DetailDelegate(m_combo->itemDelegate()));
    if (m_delegate) m_combo->setItemDelegate(m_delegate.get());
  }
  // A drop-down list's text is its selected row; it cannot be set otherwise.
  void SetText(const CString&) override {}
  CString GetText() const override { return FromQString(m_combo->currentText()); }
  void ResetContent() override {
    m_combo->clear();
    m_widestText = 0;
    m_widestDetail = 0;
    m_combo->view()->setMinimumWidth(0);
  }
  int AddString(const CString& text) override {
    const int selected = m_combo->currentIndex();
    m_combo->addItem(ToQString(text));
    // QComboBox selects the first row added to an empty list; the system's
    // list selects nothing until told to.
    if (selected < 0) m_combo->setCurrentIndex(-1);
    m_widestText = std::max(m_widestText, m_combo->fontMetrics().horizontalAdvance(ToQString(text)));
    FitDroppedList();
    return m_combo->count() - 1;
  }
  int GetCount() const override { return m_combo->count(); }
  int GetCurSel() const override { return m_combo->currentIndex() < 0 ? CB_ERR : m_combo->currentIndex(); }
  int SetCurSel(int index) override {
    if (index < 0 || index >= m_combo->count()) {
      m_combo->setCurrentIndex(-1);
      return CB_ERR;
    }
    m_combo->setCurrentIndex(index);
    return index;
  }
  CString GetItemText(int index) const override {
    if (index < 0 || index >= m_combo->count()) return CString();
    return FromQString(m_combo->itemText(index));
  }
  int SetItemDetail(int index, const CString& detail) override {
    if (index < 0 || index >= m_combo->count() || !m_delegate) return CB_ERR;
    const QString text = ToQString(detail);
    m_combo->setItemData(index, text.isEmpty() ? QVariant() : QVariant(text), kDetailRole);
    if (!text.isEmpty())
      m_widestDetail = std::max(m_widestDetail, DetailDelegate::DetailWidth(m_combo->font(), text));
    FitDroppedList();
    return index;
  }
  CString GetItemDetail(int index) const override {
    if (index < 0 || index >= m_combo->count()) return CString();
    return FromQString(m_combo->itemData(index, kDetailRole).toString());
  }
  int DroppedHeight() const { return m_droppedHeight; }

 private:
  // The closed box keeps the template's width, but the dropped list shows
  // whole rows, names in one column and details in another.
  void FitDroppedList() {
    QAbstractItemView* view = m_combo->view();
    const int width = m_widestText + m_widestDetail + 2 * view->frameWidth() +
                      m_combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    if (width > view->minimumWidth()) view->setMinimumWidth(width);
  }

  QComboBox* m_combo;
  int m_droppedHeight;  // pixels: the closed box and its dropped list
  int m_widestText = 0;    // pixels
  int m_widestDetail = 0;  // pixels, gap and margin included
  std::unique_ptr<DetailDelegate> m_delegate;
};

}  // namespace

int DroppedHeightOf(const ControlPeer* peer) {
  auto* combo = dynamic_cast<const ComboPeer*>(peer);
  return combo ? combo->DroppedHeight() : peer->Widget()->height();
}

// ---- ControlPeer

ControlPeer::ControlPeer(DialogPeer* dialog, const TemplateControl& t, QWidget* widget)
    : m_dialog(dialog), m_template(t), m_widget(widget), m_mailbox(std::make_shared<Mailbox>()) {
  new PostReceiver(widget, m_mailbox, [this](UINT m, WPARAM w, LPARAM l) {
    if (m_owner) m_owner->SendMessage(m, w, l);
  });
}

ControlPeer::~ControlPeer() = default;

BOOL ControlPeer::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  return PostTo(m_mailbox.get(), message, wParam, lParam);
}

void ControlPeer::Redraw(UINT rdwFlags) { RedrawWidget(m_widget, rdwFlags); }

CWndPeer* ControlPeer::ParentPeer() const { return m_dialog; }

CWnd* ControlPeer::WndForHandlers(CWnd* scratch) {
  if (m_owner) return m_owner;
  scratch->SetPeer(this);
  return scratch;
}

// ---- DialogPeer

DialogPeer::DialogPeer(CDialogEx* dlg, const DialogTemplateInfo* t)
    : m_dialog(dlg), m_template(t), m_mailbox(std::make_shared<Mailbox>()) {}

DialogPeer* DialogPeer::Create(CDialogEx* dlg) {
  const DialogTemplateInfo* t = dlg ? FindDialogTemplate(dlg->GetTemplateId()) : nullptr;
  if (!t) return nullptr;
  auto* peer = new (std::nothrow) DialogPeer(dlg, t);
  if (peer && !peer->Build()) {
    delete peer;
    return nullptr;
  }
  return peer;
}

DialogPeer::~DialogPeer() {
  m_ended = true;
  if (m_widget) {
    m_widget->hide();
    delete m_widget;  // the controls' widgets and the post receivers with it
  }
  m_controls.clear();
}

bool DialogPeer::Build() {
  m_style.reset(new (std::nothrow) CompactComboStyle());
  m_widget = new (std::nothrow) DialogWidget(this);
  if (!m_widget) return false;
  const DialogTemplateInfo& t = *m_template;
  // A fixed-size frame with a caption, a system menu and a minimise box.
  m_widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
  QFont font(QString::fromWCharArray(t.fontName));
  font.setPointSize(t.pointSize);
  font.setWeight(static_cast<QFont::Weight>(t.weight > 0 ? t.weight : 400));
  font.setItalic(t.italic != 0);
  // Whole-pixel advances, as the system's hinted text has: 7 px per
  // character here instead of 7.19, so texts fill their boxes as designed.
  font.setHintingPreference(QFont::PreferFullHinting);
  m_widget->setFont(font);
  // Colours and style once the font is set: a style sheet's polish takes
  // the font the window has then.
  m_colors = new (std::nothrow) SystemColorKeeper(m_widget, m_style.get());
  if (!m_colors) return false;
  m_colors->Adopt(m_widget);

  // Dialog base units as the system takes them from the dialog's font: the
  // average width of the 52 letters, rounded, and the font's height.
  const QFontMetrics fm(font, m_widget);
  const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m_baseX = (letters / 26 + 1) / 2;
  m_baseY = fm.height();
  if (m_baseX <= 0 || m_baseY <= 0) return false;

  m_widget->setWindowTitle(QString::fromWCharArray(t.caption));
  m_widget->setAutoFillBackground(true);  // the palette's window colour, the button face
  m_widget->setFixedSize(MulDiv(t.w, m_baseX, 4), MulDiv(t.h, m_baseY, 8));
  QPoint origin(0, 0);
  if (QScreen* screen = QGuiApplication::primaryScreen()) origin = screen->geometry().topLeft();
  m_widget->move(origin + QPoint(MulDiv(t.x, m_baseX, 4), MulDiv(t.y, m_baseY, 8)));

  new PostReceiver(m_widget, m_mailbox, [this](UINT m, WPARAM w, LPARAM l) { Dispatch(m, w, l); });

  m_controls.reserve(static_cast<std::size_t>(t.count));
  for (int i = 0; i < t.count; ++i)
    if (!AddControl(t.controls[i])) return false;
  return true;
}

ControlPeer* DialogPeer::AddControl(const TemplateControl& t) {
  // Widgets are created in template order, which makes Qt's focus chain the
  // template's tab order.
  const QRect box(MulDiv(t.x, m_baseX, 4), MulDiv(t.y, m_baseY, 8), MulDiv(t.w, m_baseX, 4),
                  MulDiv(t.h, m_baseY, 8));
  const int id = t.id;
  std::unique_ptr<ControlPeer> peer;
  QWidget* widget = nullptr;
  switch (t.kind) {
    case ControlKind::kFrame: {
      auto* frame = new BlackFrame(m_widget);
      widget = frame;
      peer.reset(new (std::nothrow) ControlPeer(this, t, frame));
      break;
    }
    case ControlKind::kLamp: {
      auto* lamp = new LampWidget(m_widget);
      widget = lamp;
      peer.reset(new (std::nothrow) ControlPeer(this, t, lamp));
      lamp->SetPeer(peer.get());
      break;
    }
    case ControlKind::kLabel:
    case ControlKind::kLabelCentered:
    case ControlKind::kValue: {
      auto* label = new StaticLabel(m_widget);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(false);
      label->setAlignment(t.kind == ControlKind::kValue         ? (Qt::AlignRight | Qt::AlignTop)
                          : t.kind == ControlKind::kLabelCentered ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                                  : (Qt::AlignLeft | Qt::AlignTop));
      widget = label;
      peer.reset(new (std::nothrow) LabelPeer(this, t, label));
      label->SetPeer(peer.get());
      break;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(m_widget);
      edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      widget = edit;
      peer.reset(new (std::nothrow) EditPeer(this, t, edit));
      QObject::connect(edit, &QLineEdit::textChanged, m_widget, [this, id] { Command(id, kEnChange); });
      break;
    }
    case ControlKind::kList: {
      auto* combo = new QComboBox(m_widget);
      combo->setEditable(false);
      combo->setInsertPolicy(QComboBox::InsertAtBottom);
      widget = combo;
      peer.reset(new (std::nothrow) ComboPeer(this, t, combo, box.height()));
      QObject::connect(combo, &QComboBox::activated, m_widget, [this, id] { Command(id, kCbnSelChange); });
      break;
    }
    case ControlKind::kButton:
    case ControlKind::kCheckBox: {
      QAbstractButton* button = nullptr;
      if (t.kind == ControlKind::kButton) {
        auto* push = new QPushButton(m_widget);
        // No default button: Enter is the dialog's IDOK and nothing else.
        push->setAutoDefault(false);
        push->setDefault(false);
        button = push;
      } else {
        button = new QCheckBox(m_widget);
      }
      widget = button;
      auto* buttonPeer = new (std::nothrow) ButtonPeer(this, t, button);
      peer.reset(buttonPeer);
      if (!buttonPeer) break;
      if (button->isCheckable()) {
        // Every change of state but our own SetCheck is the user's: a click,
        // the space bar, and an assistive tool's Toggle action, which flips
        // the box without a click. One notice per change, after it, as an
        // auto check box sends.
        QObject::connect(button, &QAbstractButton::toggled, m_widget, [this, id, buttonPeer] {
          if (!buttonPeer->SettingCheck()) Command(id, BN_CLICKED);
        });
      } else {
        QObject::connect(button, &QAbstractButton::clicked, m_widget, [this, id] { Command(id, BN_CLICKED); });
      }
      break;
    }
  }
  if (!peer || !widget) return nullptr;

  // The colours and style before any size is taken from the style.
  m_colors->Adopt(widget);
  QRect geometry = box;
  // A drop-down list's template height includes its dropped list; the closed
  // box is as high as the font makes it.
  if (t.kind == ControlKind::kList) geometry.setHeight(widget->sizeHint().height());
  widget->setGeometry(geometry);
  if (t.style & kWsTabStop)
    widget->setFocusPolicy(Qt::StrongFocus);
  else if (t.kind != ControlKind::kEdit && t.kind != ControlKind::kList)
    widget->setFocusPolicy(Qt::NoFocus);
  if (t.text && *t.text) peer->SetText(CString(t.text));
  if (t.style & kWsDisabled) widget->setEnabled(false);
  if (!(t.style & kWsVisible)) widget->hide();
  ControlPeer* raw = peer.get();
  m_controls.push_back(std::move(peer));
  return raw;
}

bool DialogPeer::Open(bool modal) {
  if (modal) m_widget->setWindowModality(Qt::ApplicationModal);
  const BOOL focusFirst = m_dialog->AttachAndInit(this);
  if (m_ended) return false;  // EndDialog during OnInitDialog: never shown
  if (m_template->style & kWsVisible) m_widget->show();
  // TRUE from OnInitDialog: the first tab stop gets the focus.
  if (focusFirst) FocusFirstTabStop();
  return true;
}

std::intptr_t DialogPeer::RunModal() {
  if (!m_ended) m_widget->exec();
  return m_result;
}

void DialogPeer::FocusFirstTabStop() {
  for (const auto& c : m_controls) {
    QWidget* w = c->Widget();
    if ((c->Template().style & kWsTabStop) && w->isEnabled() && !w->isHidden()) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

LRESULT DialogPeer::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_owner) return DefaultHandling(message, wParam, lParam);
  return m_owner->SendMessage(message, wParam, lParam);
}

bool DialogPeer::StaticBackground(ControlPeer* control, QPainter* painter, COLORREF* bk) {
  const COLORREF face = afx_backend::SysColor(COLOR_BTNFACE);
  QtDCPeer dcPeer(painter);
  // The context as the default handling leaves it: the dialog's colour.
  CDC dc(&dcPeer, face);
  dcPeer.SetBkColor(face);
  CWnd scratch;
  AfxCtlColor cc{&dc, control->WndForHandlers(&scratch), CTLCOLOR_STATIC, nullptr};
  Dispatch(WM_AFX_CTLCOLOR, dc.GetSafeHdc(), reinterpret_cast<LPARAM>(&cc));
  *bk = dc.GetBkColor();
  return *bk != face;
}

BOOL DialogPeer::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  return PostTo(m_mailbox.get(), message, wParam, lParam);
}

LRESULT DialogPeer::DefaultHandling(UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_AFX_CTLCOLOR: {
      // The dialog's own colours: text on the button face, no brush of ours.
      auto* cc = reinterpret_cast<AfxCtlColor*>(lParam);
      if (cc && cc->pDC) cc->pDC->SetBkColor(afx_backend::SysColor(COLOR_BTNFACE));
      return 0;
    }
    default:
      return 0;  // painting, owner-draw and commands: nothing of ours to do
  }
}

void DialogPeer::SetText(const CString& text) { m_widget->setWindowTitle(ToQString(text)); }
CString DialogPeer::GetText() const { return FromQString(m_widget->windowTitle()); }
void DialogPeer::Enable(bool enable) { m_widget->setEnabled(enable); }
bool DialogPeer::IsEnabled() const { return m_widget->isEnabled(); }
void DialogPeer::Show(bool show) { m_widget->setVisible(show); }
bool DialogPeer::IsVisible() const { return m_widget->isVisible(); }
bool DialogPeer::IsMinimized() const { return m_widget->isMinimized(); }
CRect DialogPeer::ClientRect() const { return CRect(0, 0, m_widget->width(), m_widget->height()); }
void DialogPeer::Redraw(UINT rdwFlags) { RedrawWidget(m_widget, rdwFlags); }

void DialogPeer::Focus() {
  m_widget->activateWindow();
  m_widget->setFocus(Qt::OtherFocusReason);
}

HICON DialogPeer::SetIcon(HICON icon, bool big) {
  HICON& slot = big ? m_bigIcon : m_smallIcon;
  HICON previous = slot;
  slot = icon;
  // One window icon in Qt: the big one when there is one (its QIcon holds
  // every size), else the small one.
  HICON shown = m_bigIcon ? m_bigIcon : m_smallIcon;
  m_widget->setWindowIcon(shown ? *reinterpret_cast<const QIcon*>(shown) : QIcon());
  return previous;
}

void DialogPeer::EndModal(int result) {
  if (m_ended) return;
  m_ended = true;
  m_result = result;
  m_widget->done(result);  // leaves exec(), or hides a modeless window
}

CDCPeer* DialogPeer::BeginPaint() {
  // Painting the window is possible only inside its paint event.
  if (!m_inPaint) return nullptr;
  auto* painter = new (std::nothrow) QPainter(m_widget);
  if (!painter) return nullptr;
  auto* dc = new (std::nothrow) QtDCPeer(painter, true);
  if (!dc) delete painter;
  return dc;
}

ControlPeer* DialogPeer::ControlAt(int index) const {
  if (index < 0 || index >= ControlCount()) return nullptr;
  return m_controls[static_cast<std::size_t>(index)].get();
}

ControlPeer* DialogPeer::ControlById(int id) const {
  for (const auto& c : m_controls)
    if (c->ControlId() == id) return c.get();
  return nullptr;
}

ControlPeer* DialogPeer::ControlOfWidget(const QWidget* w) const {
  while (w && w->parentWidget() != m_widget) w = w->parentWidget();
  if (!w) return nullptr;
  for (const auto& c : m_controls)
    if (c->Widget() == w) return c.get();
  return nullptr;
}

ControlPeer* DialogPeer::FocusedControl() const { return ControlOfWidget(m_widget->focusWidget()); }

// ---- DialogWidget

void DialogWidget::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      m_peer->Command(IDOK, BN_CLICKED);  // never QDialog's default button
      return;
    case Qt::Key_Escape:
      e->accept();
      m_peer->Command(IDCANCEL, BN_CLICKED);
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void DialogWidget::closeEvent(QCloseEvent* e) {
  // The window goes only through EndDialog; the close box asks OnCancel.
  if (m_peer->Ending()) {
    e->accept();
    return;
  }
  e->ignore();
  m_peer->Command(IDCANCEL, BN_CLICKED);
}

void DialogWidget::accept() { m_peer->Command(IDOK, BN_CLICKED); }
void DialogWidget::reject() { m_peer->Command(IDCANCEL, BN_CLICKED); }

void DialogWidget::paintEvent(QPaintEvent*) {
  m_peer->SetInPaint(true);
  m_peer->Dispatch(WM_PAINT, 0, 0);
  m_peer->SetInPaint(false);
}

}  // namespace afx_qt
