#pragma once

#include <QMainWindow>
#include <array>
#include <functional>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class QTabWidget;
class QVBoxLayout;

namespace orvo {

class ConsoleModel;
class TData;

// The operator's console window, "Orvo - ovládání zesilovače": the pages "Vstupy",
// "Výstupy 1 až 8" and "Výstupy 9 až 16", the central volume slider, the status bar, the
// menus and the tray icon. It is a thin layer over ConsoleModel: widget signals go to the
// model's handlers, and on the model's changed() every widget is redrawn from the model
// with its signals blocked, so showing a value never sends it back.
//
// Object names (for tests and scripts), from the controls' tags: "centralSlider", "centralDb"
// (its value in dB; every slider's tooltip says what its position means);
// "vstupBox<k>" (channel box), "vstupSlider<tag>" (tag 100·k + p), "pasmo<tag>" (band
// caption); "vystupSelector<t>", "vystupChoice<t>_<s>" (source s 1..10), "vystupSlider<t>",
// "vystupMute<t>" (t = output − 1); "radioTlac<m>", "frekvence"; "statusPanel0".."2",
// "statusSpojeni" (whether the amplifier answers), "statusZprava" (what failed last); the
// action "nactiStav" (F5);
// actions "zapnutyZesilovac", "konec", "aktivovat<n>", "ulozit<n>", "moznosti", "oProgramu";
// the tab widget "pages".
class TOrvoForm : public QMainWindow {
  Q_OBJECT

 public:
  // Decides the login at start from command-line parameters 1 and 2; true when it succeeded.
  using LoginHandler = std::function<bool(const QString& param1, const QString& param2)>;

  TOrvoForm(TData& data, ConsoleModel& model, QWidget* parent = nullptr);
  ~TOrvoForm() override;

  ConsoleModel& model() { return model_; }
  QTabWidget* pages() const { return pages_; }
  // The menu item "&Možnosti..." of "&Nastavení": the settings dialog hangs on its triggered().
  QAction* moznostiAction() const { return moznosti_; }
  // "&Historie..." of "&Nastavení" (enabled with the right Administrace, as "&Možnosti...").
  QAction* historieAction() const { return historie_; }
  // The login run at start when the login option is on. The default logs in with command-line
  // parameters 1 and 2 through the data module's automatic login.
  void setLoginHandler(LoginHandler handler) { login_ = std::move(handler); }
  // Command-line parameters 1 and 2 (user name and password) for the login.
  void setLoginParams(const QString& param1, const QString& param2);

  // The about box "O programu", not yet shown.
  QMessageBox* makeAboutBox();

  // The start-up of the window (runs once, after the window is shown): login, names and
  // rights, the page of the last run, all controls disabled, the power query, the tray, the
  // pacing delay, then the refresh of the page shown.
  void FormShow();
  bool started() const { return started_; }
  // The login at start failed or was cancelled: the window closes and the program ends.
  bool loginFailed() const { return loginFailed_; }

 public slots:
  // What follows the settings dialog's closing: names and enabling, the user's rights read
  // again, the rights pass, "&Možnosti..." by the administration right, the power query, the
  // tray option and the pacing delay read again.
  void PoZavreniNastaveni();
  // Brings the window back from the tray or from behind other windows.
  void showToFront();
  // "&Konec": ends the program, whatever the tray option says.
  void Konec();
  // Redraws every widget from the model.
  void sync();
  // Redraws the status bar alone.
  void syncStatus();

 signals:
  // The window closed for good (not hidden in the tray): the program is to end.
  void finished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct InputWidgets {
    QGroupBox* box = nullptr;
    QSlider* level = nullptr;
    std::array<QSlider*, 5> bands{};
    std::array<QLabel*, 5> bandCaptions{};
  };
  struct OutputWidgets {
    QGroupBox* selector = nullptr;
    QButtonGroup* choices = nullptr;
    std::array<QAbstractButton*, 10> choice{};
    QSlider* volume = nullptr;
    QCheckBox* mute = nullptr;
  };

  QWidget* buildInputPage();
  QWidget* buildOutputPage(int first);
  void buildMenus();
  void buildStatusBar();
  // Gives the status panels their size for the window's width: one line where the bar has
  // room for the link panel's longest text and a message beside it, two lines where it has not.
  void fitStatusBar();
  void showMessagePanel();
  void buildTray();
  void readTrayOption();
  void showError(const QString& message);
  // Runs code that reaches the data module or the link: an error is shown, the operation
  // abandoned, and the window stays usable; nothing raises into the event loop.
  void runShowingErrors(const std::function<void()>& code);
  void pageShown(int index);
  void aboutBox();

  TData& data_;
  ConsoleModel& model_;
  LoginHandler login_;
  QString param1_;
  QString param2_;
  bool started_ = false;
  bool loginFailed_ = false;
  bool sysTray_ = false;

  QTabWidget* pages_ = nullptr;
  QSlider* central_ = nullptr;
  std::array<InputWidgets, 5> inputs_{};
  std::array<OutputWidgets, 16> outputs_{};
  QLabel* frequency_ = nullptr;
  QGroupBox* radioBox_ = nullptr;
  std::array<QPushButton*, 9> memories_{};
  std::array<QLabel*, 4> panels_{};  // the three panels, then the message of the last failure
  QAction* power_ = nullptr;
  QAction* konec_ = nullptr;
  QMenu* presets_ = nullptr;
  QMenu* storePresets_ = nullptr;
  QAction* moznosti_ = nullptr;
  QAction* historie_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMessageBox* errorBox_ = nullptr;
  QLabel* spojeni_ = nullptr;
  QLabel* centralDb_ = nullptr;
  QVBoxLayout* messageColumn_ = nullptr;  // the pages over the message where the bar is narrow
  bool statusQueued_ = false;  // a redraw of the status bar waits in the event loop
  int statusLines_ = 0;        // lines of the status panels, 0 before the first fit
};

}  // namespace orvo
