// The sitepreview dialog on the offscreen platform: its controls in dialog units, the
// start-up messages, the buttons' argument vectors and the closing question.
#include "previewapp/preview_dialog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "base/fs.h"
#include "base/text.h"
#include "community/stats_client.h"
#include "named_control.h"
#include "sandbox.h"

namespace sg::previewapp {
namespace {

using ui::test::Named;

// Turns a UTF-8 literal into a QString, so expected window texts are compared as Qt strings and
// not as raw bytes.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

using Argv = std::vector<std::string>;

// Each test gets fresh sandboxes for the working folder and the site root, plus a recording
// notifier and a PreviewApp. The opened and asked vectors collect what the dialog would launch or
// send, so no browser or network request is ever started.
class PreviewDialogTest : public ::testing::Test {
 protected:
  // Unsetting both variables makes the dialog fall back to its default browser, which is why the
  // start-up test expects "xdg-open" followed by the site address.
  PreviewDialogTest() {
    // The browser is chosen as the main window chooses it: none of the user's own here.
    ::unsetenv("SITEGRAB_BROWSER");
    ::unsetenv("BROWSER");
    // Options hold paths in the form Utf8ToGbk produces, so the UTF-8 sandbox paths are converted
    // before they are stored.
    options.working_folder = Utf8ToGbk(cwd.Path());
    options.root = Utf8ToGbk(root.Path());
    // Port 0 asks for any free port; tests read back the port actually bound from app.Port().
    options.port = 0;
  }
  // Builds a dialog whose launcher records each argument vector and reports success, and whose
  // requester records the address and answers "1". Empty link strings are the defaults; with them
  // the home-page button is disabled and closing asks no donation question, as
  // ButtonsOpenTheirAddressesAndFolder checks.
  std::unique_ptr<PreviewDialog> Make(std::string home = "", std::string donate = "", std::string contact = "",
                                      std::string stats = "") {
    PreviewDialogParts parts{app, notifier, options, [this](const Argv& argv) {
                               opened.push_back(argv);
                               return true;
                             },
                             std::move(home), std::move(donate), std::move(contact), std::move(stats),
                             [this](const std::string& address) {
                               asked.push_back(address);
                               return std::string("1");
                             }};
    return std::make_unique<PreviewDialog>(std::move(parts));
  }
  // Start refuses to run without url.txt in the working folder (see
  // MissingUrlTxtShowsItsMessageAndEnds), so each test that needs a started dialog writes that
  // file first.
  void WriteUrlTxt() { ASSERT_TRUE(fs::WriteWhole(options.working_folder + "/url.txt", "example.com")); }

  sg::test::Sandbox cwd;
  sg::test::Sandbox root;
  // The notifier is declared before app because members are built in declaration order and app is
  // constructed with a reference to it.
  RecordingNotifier notifier;
  PreviewApp app{notifier};
  PreviewAppOptions options;
  std::vector<Argv> opened;
  std::vector<std::string> asked;  // the feedback form's requests
};

// One control of the dialog: its object name as a number, its expected Qt class name, its caption,
// and its rectangle in dialog units.
struct DialogRow {
  int number;
  const char* kind;
  const char* text;  // null: set at start
  int x, y, w, h;
};

// The expected layout of every numbered control; rows whose text is null are the port and path
// labels, which Start fills in.
const DialogRow kRows[] = {
    {1009, "QLabel", "欢迎使用澄岚整站下载器", 9, 6, 174, 18},
    {1002, "QGroupBox", "网站服务器", 3, 30, 177, 48},
    {1011, "QLabel", "服务端口:", 12, 39, 39, 9},
    {1010, "QLabel", nullptr, 60, 39, 108, 9},
    {1004, "QLabel", "当前服务状态:", 18, 51, 39, 9},
    {1007, "QLabel", "已启动", 60, 51, 108, 9},
    {1005, "QLabel", "当前服务路径:", 18, 66, 39, 9},
    {1006, "QLabel", nullptr, 60, 66, 108, 9},
    {1008, "QPushButton", "打开网站", 33, 81, 54, 18},
    {1001, "QPushButton", "打开目录", 96, 81, 54, 18},
    {1012, "QPushButton", " 官方网站", 126, 105, 31, 10},
    {1003, "QPushButton", "提交问题", 159, 105, 31, 10},
};

// The cases require pixels = units * base_x / 4 horizontally and units * base_y / 8 vertically,
// rounded to nearest. For base 6,13 that gives 192*6/4 = 288, 117*13/8 = 190.125 → 190, 9*6/4 =
// 13.5 → 14 and 6*13/8 = 9.75 → 10.
TEST(DialogUnitsTest, ConvertWithTheFontsBaseUnits) {
  struct Case {
    int base_x, base_y;
    QRect units, pixels;
  };
  const Case cases[] = {
      {8, 16, {4, 8, 4, 8}, {8, 16, 8, 16}},
      {6, 13, {192, 117, 9, 6}, {288, 190, 14, 10}},  // halves round up
      {7, 15, {0, 0, 1, 1}, {0, 0, 2, 2}},
  };
  for (const Case& c : cases) {
    DialogUnits u{c.base_x, c.base_y};
    EXPECT_EQ(u.ToPixels(c.units.x(), c.units.y(), c.units.width(), c.units.height()), c.pixels)
        << c.base_x << "," << c.base_y;
  }
  // A real font gives positive units, wider rows than columns per unit.
  DialogUnits real = DialogUnits::Of(DialogFont());
  EXPECT_GT(real.base_x, 0);
  EXPECT_GT(real.base_y, real.base_x);
}

TEST_F(PreviewDialogTest, ControlsTextsAndStart) {
  WriteUrlTxt();
  auto dialog = Make();
  // Start runs before any check because the port and path labels only get their text once the
  // server is running.
  ASSERT_TRUE(dialog->Start());
  EXPECT_EQ(dialog->objectName(), "1000");
  EXPECT_EQ(dialog->windowTitle(), U("澄岚整站下载器-网站调试"));
  const DialogUnits& units = dialog->Units();
  // The whole dialog is 192 by 117 dialog units, converted with the same base units the controls
  // use.
  EXPECT_EQ(dialog->size(), units.ToPixels(0, 0, 192, 117).size());
  for (const DialogRow& row : kRows) {
    SCOPED_TRACE(row.number);
    QWidget* w = Named(dialog.get(), QString::number(row.number));
    // Named already records a failure when a control is missing; the ASSERT also stops the test,
    // so the next line never dereferences null.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    const QRect table = units.ToPixels(row.x, row.y, row.w, row.h);
    QString text;
    // The shown text lives in a different property for each kind: text() for labels and buttons,
    // title() for a group box.
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    if (row.text) {
      EXPECT_EQ(text, U(row.text));
    }
    if (qobject_cast<QLabel*>(w)) {
      // A caption wider than its field grows to the left; nothing else moves, and no
      // caption is cut off.
      EXPECT_EQ(w->geometry().right(), table.right());
      EXPECT_EQ(w->geometry().top(), table.top());
      EXPECT_EQ(w->height(), table.height());
      // Only the left edge may move, and only leftwards; the check on the next line proves the
      // caption fits in the widened field.
      EXPECT_LE(w->x(), table.x());
      EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->width());
    } else if (qobject_cast<QGroupBox*>(w)) {
      // The group grows upwards until its title clears the first row.
      EXPECT_EQ(w->geometry().bottom(), table.bottom());
      EXPECT_EQ(w->x(), table.x());
      EXPECT_EQ(w->width(), table.width());
      // The group's top edge plus one line of its font must stay above the port caption "1011" and
      // below the welcome label "1009".
      EXPECT_LE(w->y() + w->fontMetrics().height(), Named(dialog.get(), "1011")->y());
      EXPECT_GT(w->y(), Named(dialog.get(), "1009")->geometry().bottom());
    } else {
      // Controls other than labels and group boxes, here the buttons, keep exactly the rectangle
      // given in the table.
      EXPECT_EQ(w->geometry(), table);
    }
    if (qobject_cast<QPushButton*>(w)) {
      EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->width());
    }
  }
  EXPECT_EQ(Named<QLabel>(dialog.get(), "1009")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(Named<QLabel>(dialog.get(), "1011")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  // The tooltip shows the root in UTF-8 even though options.root holds the converted form.
  EXPECT_EQ(Named<QLabel>(dialog.get(), "1006")->toolTip(), QString::fromStdString(root.Path()));
  // The port actually used (the test asked for a free one), and the browser opened on it.
  ASSERT_GT(app.Port(), 0);
  EXPECT_EQ(Named<QLabel>(dialog.get(), "1010")->text(), QString::number(app.Port()));
  const std::string site = "http://127.0.0.1:" + std::to_string(app.Port()) + "/";
  ASSERT_EQ(opened.size(), 1u);
  // Start opens the site exactly once, with the default browser and the loopback address on the
  // bound port.
  EXPECT_EQ(opened[0], (Argv{"xdg-open", site}));
  // A successful start shows no message at all.
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(PreviewDialogTest, TheOfflineBoxStartsAsToldAndSwitchesTheRunningServer) {
  WriteUrlTxt();
  // Both start states are checked on the same fixture app: the box must mirror options.offline,
  // and a click must flip the running server's offline state.
  for (bool offline : {false, true}) {
    options.offline = offline;
    auto dialog = Make();
    ASSERT_TRUE(dialog->Start());
    QCheckBox* box = Named<QCheckBox>(dialog.get(), "offline");
    ASSERT_EQ(box, dialog->Controls().offline_box);
    EXPECT_EQ(box->text(), U("离线浏览"));
    EXPECT_EQ(box->isChecked(), offline);
    EXPECT_EQ(app.Offline(), offline);
    box->click();
    EXPECT_EQ(app.Offline(), !offline);
    // Inside the dialog, clear of the buttons beside it.
    EXPECT_TRUE(dialog->rect().contains(box->geometry()));
    EXPECT_FALSE(box->geometry().intersects(Named(dialog.get(), "1012")->geometry()));
    // The app is stopped at the end of each pass, so the second pass starts its server afresh.
    app.Stop();
  }
}

TEST_F(PreviewDialogTest, ButtonsOpenTheirAddressesAndFolder) {
  WriteUrlTxt();
  // A folder name a shell would split or expand reaches xdg-open as one argument.
  sg::test::Sandbox parent;
  // The space, semicolon and "$(x)" must arrive unchanged as one argv element, which shows the
  // folder is not passed through a shell.
  const std::string odd = parent / "a b;$(x)";
  ASSERT_TRUE(fs::MakeDirs(Utf8ToGbk(odd)));
  options.root = Utf8ToGbk(odd);
  for (bool with_links : {true, false}) {
    SCOPED_TRACE(with_links ? "links set" : "links empty");
    opened.clear();
    auto dialog = with_links ? Make("https://home.example/", "https://donate.example/", "help@example.org", "stats.example")
                             : Make();
    ASSERT_TRUE(dialog->Start());
    const std::string site = dialog->SiteAddress();
    // Cleared again after Start, because Start itself opens the site and that launch is not part
    // of the button checks.
    opened.clear();
    QTest::mouseClick(Named<QPushButton>(dialog.get(), "1008"), Qt::LeftButton);
    QTest::mouseClick(Named<QPushButton>(dialog.get(), "1001"), Qt::LeftButton);
    // With no home-page link the button is disabled, so the click on the next line records nothing
    // and the expected list has only two entries.
    EXPECT_EQ(Named<QPushButton>(dialog.get(), "1012")->isEnabled(), with_links);
    QTest::mouseClick(Named<QPushButton>(dialog.get(), "1012"), Qt::LeftButton);
    std::vector<Argv> expected{{"xdg-open", site}, {"xdg-open", odd}};
    if (with_links) expected.push_back({"xdg-open", "https://home.example/"});
    EXPECT_EQ(opened, expected);

    // 提交问题 is the main window's feedback form: nothing is said before the user sends
    // it; then the server's answer decides, and without a server the form says it
    // could not be delivered, with the contact when there is one.
    const std::size_t before = notifier.Messages().size();
    dialog->show();
    QTest::mouseClick(Named<QPushButton>(dialog.get(), "1003"), Qt::LeftButton);
    auto* form = dialog->findChild<QDialog*>("关于窗口");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(notifier.Messages().size(), before);
    Named<QLineEdit>(form, "编辑框1")->setText("user@example.org");
    Named<QPlainTextEdit>(form, "编辑框2")->setPlainText(U("打不开"));
    QTest::mouseClick(Named<QPushButton>(form, "按钮1"), Qt::LeftButton);
    ASSERT_EQ(notifier.Messages().size(), before + 1);
    if (with_links) {
      EXPECT_EQ(notifier.Texts().back(), G("提交成功！我会尽快和你取得联系。"));
      ASSERT_EQ(asked.size(), 1u);
      // An rfind at position 0 equal to 0 means the request starts with this prefix; the '@' of
      // the mail address appears percent-encoded as %40.
      EXPECT_EQ(asked[0].rfind("http://stats.example/M.asp?mail=user%40example.org&nr=", 0), 0u) << asked[0];
    } else {
      // Without a stats server nothing is requested, and the failure text is built with an empty
      // contact.
      EXPECT_EQ(notifier.Texts().back(), community::FeedbackFailureText(""));
      EXPECT_TRUE(asked.empty());
      form->close();
    }
    // Lets the events queued by the form run before the close checks below.
    QCoreApplication::processEvents();
    asked.clear();

    // The close command asks for a donation only when there is a page; Yes opens it.
    opened.clear();
    const std::size_t boxes = notifier.Messages().size();
    // The recording notifier returns the queued answer to the next question, here the donation
    // question.
    if (with_links) notifier.QueueAnswer(MsgAnswer::Yes);
    dialog->show();
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    // Closing adds exactly one message when a donation link exists, and none otherwise.
    ASSERT_EQ(notifier.Messages().size(), boxes + (with_links ? 1 : 0));
    if (with_links) {
      Message question = notifier.Messages().back();
      EXPECT_EQ(question.text, DonationQuestion());
      EXPECT_EQ(question.caption, G("捐助"));
      EXPECT_EQ(question.buttons, MsgButtons::YesNo);
      EXPECT_EQ(question.icon, MsgIcon::Question);
    }
    const std::vector<Argv> donation{{"xdg-open", "https://donate.example/"}};
    EXPECT_EQ(opened, with_links ? donation : std::vector<Argv>{});
    app.Stop();
  }
  // No: nothing opens, the dialog still ends.
  auto dialog = Make("", "https://donate.example/");
  ASSERT_TRUE(dialog->Start());
  opened.clear();
  notifier.QueueAnswer(MsgAnswer::No);
  dialog->show();
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(opened.empty());
}

TEST_F(PreviewDialogTest, TheBrowserIsTheOneTheMainWindowWouldStart) {
  WriteUrlTxt();
  ::setenv("SITEGRAB_BROWSER", "mybrowser --new-window", 1);
  auto dialog = Make();
  const bool started = dialog->Start();
  ::unsetenv("SITEGRAB_BROWSER");
  ASSERT_TRUE(started);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (Argv{"mybrowser", "--new-window", dialog->SiteAddress()}));
}

TEST_F(PreviewDialogTest, MissingUrlTxtShowsItsMessageAndEnds) {
  // Only the first four parts are given; the link fields keep their defaults.
  PreviewDialogParts parts{app, notifier, options, [this](const Argv& a) {
                             opened.push_back(a);
                             return true;
                           }};
  // RunDialog returns 1 here without running a dialog, and the server is never bound, so
  // app.Port() stays 0.
  EXPECT_EQ(RunDialog(std::move(parts)), 1);  // returns at once: no dialog was run
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, MissingUrlTxtMessage());
  EXPECT_EQ(notifier.Messages()[0].icon, MsgIcon::None);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(app.Port(), 0);
}

TEST_F(PreviewDialogTest, TakenPortShowsTheWarningAndEnds) {
  WriteUrlTxt();
  // Holds a listening loopback socket on a port the kernel picks, so the app's own bind to that
  // port must fail.
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&sa), &len);
  options.port = ntohs(sa.sin_port);
  PreviewDialogParts parts{app, notifier, options, [this](const Argv& a) {
                             opened.push_back(a);
                             return true;
                           }};
  EXPECT_EQ(RunDialog(std::move(parts)), 1);
  ::close(taken);
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, BindFailedMessage(options.port));
  EXPECT_EQ(notifier.Messages()[0].icon, MsgIcon::Warning);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace sg::previewapp
