/*
 * Builds the main window's controls from one table. Each entry gives an object name, a kind, a
 * caption, the name of its parent (empty for the window itself), a tab page index and a geometry,
 * plus flags for enabled, visible and checked. BuildControls walks the table in order, so a parent
 * must come before its children. Controls on a page of a PanelTabs keep their table geometry,
 * which is relative to the tab control, in a property. PanelTabs moves them by the page's offset
 * whenever it is shown or resized.
 */
#include "ui/control_table.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QVariant>

#include "ui/qt_text.h"
#include "ui/required_control.h"

namespace sg::ui {

namespace {

using K = ControlKind;

// Captions are those of the program; "\r\n" in a caption is a line break.
const ControlSpec kControls[] = {
    // Start form.
    {"透明标签1", K::Label, "欢迎使用澄岚整站下载器7.5", "", -1, {37, 16, 497, 50}},
    {"标签9", K::Label, " 方法:在开始后你所浏览的页面全部会被下载,结果完全和你看到的一样。", "", -1, {40, 75, 495, 33}},
    {"标签8", K::Label, "", "", -1, {79, 148, 368, 32}},
    {"标签1", K::Label, "网址:", "", -1, {48, 192, 80, 24}},
    {"编辑框1", K::LineEdit, "http://www.example.com", "", -1, {79, 184, 377, 40}},
    {"按钮2", K::Button, "保存到...", "", -1, {456, 183, 73, 42}},
    {"选择框1", K::CheckBox, "处理网页参数", "", -1, {80, 234, 101, 24}, true, true, true},
    {"选择框2", K::CheckBox, "开启GZIP", "", -1, {211, 235, 102, 24}},
    {"选择框3", K::CheckBox, "仅下载本域名", "", -1, {342, 237, 101, 24}},
    // The fourth box of the row, under the right edge of "保存到...": the row's step would
    // take it past the window's edge.
    {"选择框6", K::CheckBox, "捕获HTTPS", "", -1, {456, 236, 90, 24}},
    {"按钮19", K::Button, "互动", "", -1, {88, 301, 183, 72}},
    {"按钮1", K::Button, "现在开始", "", -1, {272, 301, 184, 72}},
    {"按钮10", K::Button, "建议", "", -1, {532, 382, 33, 24}},
    {"按钮8", K::Button, "X", "", -1, {533, 18, 19, 17}, false},
    {"超文本浏览框2", K::HtmlView, "", "", -1, {336, 483, 100, 100}, false},
    // Announcement panel.
    {"外形框1", K::Frame, "", "", -1, {48, 408, 448, 312}},
    {"超文本浏览框1", K::HtmlView, "", "外形框1", -1, {8, 8, 424, 256}},
    {"按钮11", K::Button, "关闭公告", "外形框1", -1, {184, 272, 80, 32}},
    // Capture panel.
    {"选择夹1", K::Tabs, "浏览下载|测试下载网页", "", -1, {568, -84, 532, 352}, false},
    {"外形框2", K::Frame, "", "选择夹1", 0, {8, 35, 504, 32}},
    {"分组框1", K::GroupBox, "", "选择夹1", 0, {24, 43, 480, 96}},
    {"标签3", K::Label, "浏览器代理设置", "分组框1", -1, {1, 4, 477, 24}},
    {"标签5", K::Label, "IE与GOOGLE浏览器不用设置,火狐需手动设置代理,拔号上网最好把拔号名称改为英文", "分组框1", -1,
     {8, 36, 464, 24}},
    {"标签6", K::Label, "设置浏览器代理 127.0.0.1 端口 8888", "分组框1", -1, {6, 57, 463, 24}},
    {"标签2", K::Label, " 提示:现在请要浏览器内查看你需要下载的页面，完毕后，点完成下载即可。", "选择夹1", 0,
     {24, 144, 479, 33}},
    {"分组框3", K::GroupBox, "", "选择夹1", 0, {24, 183, 480, 75}},
    {"按钮7", K::Button, "打开下载目录", "分组框3", -1, {79, 18, 105, 51}},
    {"按钮12", K::Button, "\r\n\r\n浏览本地网站", "分组框3", -1, {186, 18, 105, 50}},
    {"选择框5", K::CheckBox, "在线浏览", "分组框3", -1, {193, 24, 91, 17}, true, true, true},
    {"按钮6", K::Button, "整站下载", "分组框3", -1, {293, 18, 105, 50}},
    {"按钮5", K::Button, "完成下载", "选择夹1", 0, {128, 276, 279, 65}, true, false},
    {"时钟2", K::Timer, "", "选择夹1", 0, {}},
    {"标签4", K::Label, "如果网站有用绝对路径，请别直接双击文件打开。请在IIS中运行或点击“查看下载网页”", "选择夹1", 1,
     {15, 221, 504, 25}},
    {"按钮3", K::Button, "查看下载网页", "选择夹1", 1, {161, 160, 80, 32}},
    {"按钮9", K::Button, "打开保存目录", "选择夹1", 1, {255, 160, 80, 32}},
    // Chat panel.
    {"选择夹2", K::Tabs, "与其它人对话|其它人正在下载", "", -1, {79, 380, 513, 236}, false},
    {"超级编辑框1", K::RichEdit, "", "选择夹2", 0, {8, 34, 480, 138}},
    {"标签12", K::Label, "", "选择夹2", 0, {8, 177, 72, 28}},
    {"编辑框2", K::LineEdit, "", "选择夹2", 0, {81, 177, 367, 28}},
    {"按钮17", K::Button, "发送", "选择夹2", 0, {450, 175, 40, 32}},
    {"时钟1", K::Timer, "", "选择夹2", 0, {}},
    {"超级列表框2", K::ReportList, "网址|次数", "选择夹2", 1, {51, 40, 386, 133}},
    {"标签7", K::Label, "读取中...", "选择夹2", 1, {161, 101, 144, 32}, false},
    {"按钮14", K::Button, "<", "选择夹2", 1, {16, 88, 32, 40}},
    {"按钮15", K::Button, ">", "选择夹2", 1, {441, 88, 32, 40}},
    // Side bar of the docked window.
    {"外形框4", K::Frame, "", "", -1, {715, 0, 119, 544}, false},
    {"外形框3", K::Frame, "", "外形框4", -1, {55, 5, 64, 230}},
    {"按钮13", K::Button, "浏览本地", "外形框3", -1, {4, 4, 56, 32}},
    {"按钮4", K::Button, "打开目录", "外形框3", -1, {4, 40, 56, 32}},
    {"按钮16", K::Button, "还原窗口", "外形框3", -1, {4, 74, 56, 32}},
    {"按钮18", K::Button, "下载整站", "外形框3", -1, {4, 107, 56, 32}},
    {"标签11", K::Label, "已下载", "外形框3", -1, {9, 148, 47, 18}},
    {"标签10", K::Label, "", "外形框3", -1, {5, 169, 53, 24}},
    {"选择框4", K::CheckBox, "在线浏览", "外形框3", -1, {0, 200, 64, 26}, true, true, true},
};

// The geometry a control of a tab page asks for, relative to the tab control.
const char* kSpecGeometry = "sgTabGeometry";

// An HTML view that never fetches anything: every resource it is asked for is empty.
class LocalBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // Returning an empty QVariant for every type and address means images, style sheets and other
  // resources named by the HTML are never loaded, from disk or from the network.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Makes the widget for one entry with its caption, and the caller sets the name, geometry and
// flags. Timer entries yield nullptr, but BuildControls handles timers before calling here, so
// that value is not used.
QWidget* MakeWidget(const ControlSpec& spec, QWidget* parent) {
  QString text = Lit(spec.text);
  switch (spec.kind) {
    case K::Label: {
      auto* label = new QLabel(text, parent);
      // Wrapped and top-aligned, so long captions such as the one of 标签5 fill the height the table
      // gives them.
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case K::LineEdit:
      return new QLineEdit(text, parent);
    case K::CheckBox: {
      auto* box = new QCheckBox(text, parent);
      // Only check boxes read the checked flag; for example, 选择框1 and 选择框5 start ticked.
      box->setChecked(spec.checked);
      return box;
    }
    case K::Button:
      return new QPushButton(text, parent);
    case K::Tabs: {
      auto* tabs = new PanelTabs(parent);
      // The panels lie over the start form; nothing of it may show through.
      tabs->setAutoFillBackground(true);
      // One page per '|'-separated caption, in order: "浏览下载|测试下载网页" gives pages 0 and 1, the
      // indexes the table's page column refers to.
      for (const QString& caption : text.split('|')) tabs->addTab(new QWidget, caption);
      return tabs;
    }
    case K::Frame: {
      auto* frame = new QFrame(parent);
      frame->setFrameShape(QFrame::StyledPanel);
      // Frames fill their background too, so whatever lies under a frame does not show through.
      frame->setAutoFillBackground(true);
      return frame;
    }
    case K::GroupBox:
      return new QGroupBox(text, parent);
    case K::RichEdit: {
      auto* edit = new QTextEdit(parent);
      edit->setReadOnly(true);
      return edit;
    }
    case K::ReportList: {
      auto* list = new QTreeWidget(parent);
      list->setRootIsDecorated(false);
      list->setHeaderLabels(text.split('|'));
      // The two columns take 315 + 50 = 365 of the 386 pixels the table gives 超级列表框2.
      list->setColumnWidth(0, 315);
      list->setColumnWidth(1, 50);
      return list;
    }
    case K::HtmlView: {
      auto* view = new LocalBrowser(parent);
      view->setOpenLinks(false);
      view->setOpenExternalLinks(false);
      return view;
    }
    case K::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 1);  // a range of 0..0 would show the busy animation
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
    case K::Timer:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

std::span<const ControlSpec> MainWindowControls() { return kControls; }

// Builds the window's own table; the span overload lets any other table be built the same way.
void BuildControls(QWidget* window) { BuildControls(window, kControls); }

void BuildControls(QWidget* window, std::span<const ControlSpec> table) {
  for (const ControlSpec& spec : table) {
    QWidget* parent = window;
    // A parent is made before its children (table order).
    if (*spec.parent) parent = Require<QWidget>(window, spec.parent);
    // tabs is taken from the named parent before it is swapped for a page, and it also decides
    // below whether the geometry is recorded; a page index of -1 keeps the tab widget itself as
    // the parent.
    auto* tabs = dynamic_cast<PanelTabs*>(parent);
    if (tabs && spec.page >= 0) parent = tabs->widget(spec.page);
    // Timers are plain QObjects: they get a name and are made single-shot, but they are not
    // started and take no geometry or flags, and timers on a tab page are owned by that page.
    if (spec.kind == K::Timer) {
      auto* timer = new QTimer(parent);
      timer->setObjectName(QString::fromUtf8(spec.name));
      timer->setSingleShot(true);
      continue;
    }
    QWidget* widget = MakeWidget(spec, parent);
    widget->setObjectName(QString::fromUtf8(spec.name));
    widget->setGeometry(spec.geometry);
    // The geometry set above is relative to the page; the recorded copy, relative to the tab
    // control, lets PlaceControls correct the position once the page's place is known.
    if (tabs) widget->setProperty(kSpecGeometry, spec.geometry);
    widget->setEnabled(spec.enabled);
    widget->setVisible(spec.visible);
  }
}

// Re-places each widget of every page by subtracting the page's offset inside the tab control:
// were a page at (4, 30), the (15, 221, 504, 25) of 标签4 would become (11, 191, 504, 25) on it.
void PanelTabs::PlaceControls() {
  for (int i = 0; i < count(); ++i) {
    QWidget* page = widget(i);
    QPoint offset = page->mapTo(this, QPoint(0, 0));
    for (QObject* child : page->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w) continue;
      QRect wanted = w->property(kSpecGeometry).toRect();
      w->setGeometry(wanted.translated(-offset));
    }
  }
}

void PanelTabs::resizeEvent(QResizeEvent* event) {
  // The base class lays out the pages first, so the offset PlaceControls reads is the new one.
  QTabWidget::resizeEvent(event);
  PlaceControls();
}

void PanelTabs::showEvent(QShowEvent* event) {
  // Placing again on show covers pages whose position is only settled once the widget becomes
  // visible.
  QTabWidget::showEvent(event);
  PlaceControls();
}

}  // namespace sg::ui
