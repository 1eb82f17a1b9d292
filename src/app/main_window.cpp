/*
 * MainWindow is the program's one dialog. build creates and lays out the widgets, and the
 * constructor loads the settings and the cache setup from the profile store and shows them. Each
 * button reads the form into settings_ through read_main_form before it opens a page, starts a run
 * or exits, and a refused field stops the action and takes focus. RunControl drives a run and
 * talks back through WindowView, which passes each call through calls_ so it runs on the window
 * thread. Closing calls_ ends that traffic, and both exit_program and reject close it before the
 * dialog closes. exiting_ makes both exit paths run at most once.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/asker.h"
#include "app/cache_page_dialog.h"
#include "app/group_list_dialog.h"
#include "app/page_open.h"
#include "app/page_widgets.h"
#include "app/path_line_edit.h"
#include "app/server_page_dialog.h"
#include "app/status_line.h"
#include "app/status_window.h"
#include "app/trim_dialog.h"
#include "nzb/nzb_reader.h"
#include "platform/clock.h"
#include "platform/data_directory.h"
#include "run/run_driver.h"

namespace qel {

namespace {

// Takes the text as Latin-1 and cuts the tip to kPageToolTipMax characters.
void set_tip(QWidget* widget, const char* text) {
  widget->setToolTip(QString::fromLatin1(text).left(kPageToolTipMax));
}

// The type boxes in suffix_mask's bit order, with their tool tips.
struct TypeBox {
  const char* caption;
  const char* tip;
};
// Index i is both the checkbox's place in types_ and the file type's bit. The same index also
// builds the object name from kFileTypeNames, so the three lists must keep one order.
constexpr std::array<TypeBox, kFileTypeCount> kTypeBoxes = {{
    {"MPG", "Find multipart files of type .MPG (Movie Clips) in news headers"},
    {"JPG", "Find files of type .JPG (Still Pictures) in news headers"},
    {"AVI", "Find multipart files of type .AVI (Movie Clips) in news headers"},
    {"MP3", "Find multipart files of type .MP3 (Music) in news headers"},
    {"WAV", "Find multipart files of type .WAV (Music) in news headers"},
    {"GIF", "Find files of type .GIF (Still Pictures and Drawings) in news headers"},
    {"MOV", "File multipart files of type MOV (Movie Clips) in news headers"},
    {"ZIP", "Find multipart files of type .ZIP (Compressed files) in news headers"},
    {"RAR", "Find .rar, .r**, .p**, .s**, .slv files"},
    {"WMA", "Find Windows Media File Audio files."},
    {"WMV", "Find Windows Media Files Video files"},
    {"OGG", "Find audio files of type ogg"},
}};

// The parent is passed at creation, so Qt's parent ownership deletes the widget with the window.
QPushButton* button(const QString& caption, const char* name, const char* tip, QWidget* parent) {
  return named(new QPushButton(caption, parent), name, tip);
}

QCheckBox* check_box(const QString& caption, const char* name, const char* tip, QWidget* parent) {
  return named(new QCheckBox(caption, parent), name, tip);
}

// ClickFocus keeps the field out of the Tab chain while a click can still focus it to select and
// copy its text.
QLineEdit* read_only_field(const char* name, const char* tip, QWidget* parent) {
  auto* field = named(new QLineEdit(parent), name, tip);
  field->setReadOnly(true);
  field->setFocusPolicy(Qt::ClickFocus);
  return field;
}

}  // namespace

// The run's calls, carried over to the window thread.
class MainWindow::WindowView : public RunView {
 public:
  WindowView(MainWindow& window, GuiCalls& calls) : w_(window), calls_(calls) {}

  // Each override wraps its window method in calls_.call, so the run's thread never touches a
  // widget directly.
  void status_window_remove_front(std::size_t count) override {
    calls_.call([&] { w_.remove_front(count); });
  }
  void status_window_append(std::string_view text) override {
    calls_.call([&] { w_.append_text(text); });
  }
  void message_box(std::string_view text) override {
    calls_.call([&] { w_.message_box(text); });
  }
  void set_status_line(std::string_view text) override {
    calls_.call([&] { w_.set_status_line(text); });
  }
  void set_percentage(std::string_view text) override {
    calls_.call([&] { w_.set_percentage(text); });
  }
  void set_progress(int position) override {
    calls_.call([&] { w_.set_progress(position); });
  }
  void set_rate(std::string_view text) override {
    calls_.call([&] { w_.set_rate(text); });
  }
  void set_rate_timer(bool running) override {
    calls_.call([&] { w_.set_rate_timer(running); });
  }
  // Reads the live checkbox rather than settings_. set_run_controls leaves these six options
  // enabled during a run, so a box toggled mid-run is seen at the next read.
  bool option_checked(OptionBox box) override {
    return calls_.call([&] { return w_.option_checked(box); }, false);
  }
  // Resolves the field's current text against the start directory on every call.
  std::string target_directory() override {
    return calls_.call([&] { return w_.target_directory(); }, std::string());
  }
  void set_run_controls(bool running) override {
    calls_.call([&] { w_.set_run_controls(running); });
  }
  // set_run_controls always disables Re-Trim Now, so this call is the only path that enables it.
  void enable_retrim(bool enabled) override {
    calls_.call([&] { w_.retrim_now_->setEnabled(enabled); });
  }
  bool show_trim_dialog(DownloadList& list, std::optional<std::string_view> caption) override {
    return calls_.call([&] { return w_.show_trim_dialog(list, caption); }, false);
  }
  // Replaced on the window thread, then handed to every TrimDialog opened later.
  void set_trim_files(std::shared_ptr<const NzbDocument> files) override {
    calls_.call([&] { w_.trim_files_ = std::move(files); });
  }
  bool ask_yes_no(std::string_view text, std::string_view caption) override {
    return calls_.call([&] { return w_.ask_yes_no(text, caption); }, false);
  }
  // singleShot(0) queues exit_program to run from the event loop after this call has returned. The
  // true argument then writes the form without asking anything.
  void perform_exit() override {
    // Exit waits for the run's end, so it must not run inside the run's own call.
    calls_.call([&] { QTimer::singleShot(0, &w_, [w = &w_] { w->exit_program(true); }); });
  }

 private:
  MainWindow& w_;
  GuiCalls& calls_;
};

// A null asker becomes a MessageBoxAsker, and a null after_run becomes a plain AfterRun. main
// passes a null asker.
MainWindow::MainWindow(ProfileStore& store, std::unique_ptr<Asker> asker,
                       std::unique_ptr<AfterRun> after_run, QWidget* parent)
    : QDialog(parent),
      store_(store),
      asker_(asker ? std::move(asker) : std::make_unique<MessageBoxAsker>()),
      after_run_(after_run ? std::move(after_run) : std::make_unique<AfterRun>()) {
  // With the error_code overload a failure leaves start_directory_ empty instead of throwing.
  // Relative targets then stay relative: "" joined with "dl" is "dl".
  std::error_code error;
  start_directory_ = std::filesystem::current_path(error);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  setSizeGripEnabled(true);
  // The widgets must exist before show_form and the dial-up check below write into them.
  build();
  setAcceptDrops(true);

  settings_.load(store_, today_yyyymmdd());
  // The help page lives with the program's data; without it, in the working directory.
  if (const auto data = data_directory()) settings_.startup_directory = data->string();
  cache_.load_cache_settings(store_);
  // This runs before connect_controls, so setting the trim boxes here fires no on_trim_box.
  show_form(show_main_form(settings_));

  // When dial-up support did not load, its message shows only above message level 1. The box is
  // cleared and disabled, and show_form keeps it clear later because it checks isEnabled.
  if (!after_run_->dialup_loaded()) {
    if (settings_.message_level > 1) {
      set_status_line(after_run_->dialup_load_message());
    }
    disconnect_dialup_->setChecked(false);
    disconnect_dialup_->setEnabled(false);
  }

  // RunControl takes the view, settings, cache and after-run steps by reference, so view_ is built
  // first. The window starts in the idle state.
  view_ = std::make_unique<WindowView>(*this, calls_);
  control_ = std::make_unique<RunControl>(*view_, settings_, cache_, *after_run_);
  set_run_controls(false);
  connect_controls();
  // As the default button, Run is pressed by Enter in any of the dialog's line edits.
  run_->setDefault(true);
}

// Resetting control_ in the body ends it before any member is destroyed, including view_,
// settings_, cache_ and after_run_, all of which it refers to.
MainWindow::~MainWindow() {
  // A run still going ends without the window: its calls are no longer carried out.
  calls_.close();
  control_.reset();
}

void MainWindow::build() {
  auto* menu_bar = new QMenuBar(this);
  QMenu* help_menu = menu_bar->addMenu(tr("He&lp"));
  QAction* about_action = help_menu->addAction(QStringLiteral("&About qel..."));
  about_action->setObjectName(QStringLiteral("about_qel"));
  // The menu item and the About button share on_about.
  connect(about_action, &QAction::triggered, this, &MainWindow::on_about);

  server_ = button(tr("&Server"), "server",
                   "Set news server name, userid, password, and how many news articles to look at.",
                   this);
  groups_ = button(tr("&Groups"), "groups", "Select/add news groups to process", this);
  caching_ = button(tr("&Caching"), "caching", "Set up parameters for caching news headers", this);
  help_ = button(tr("&Help"), "help", nullptr, this);
  about_ = button(tr("&About"), "about", "Show version and author contact info.", this);
  exit_ = button(tr("E&xit"), "exit", "Save selected options and exit program", this);

  auto* target_label = new QLabel(tr("Target &Dir"), this);
  target_dir_ = new PathLineEdit(this);
  target_dir_->setObjectName(QStringLiteral("target_dir"));
  set_tip(target_dir_, "Directory to contain downloaded files");
  target_label->setBuddy(target_dir_);
  browse_ = button(tr("&Browse"), "browse",
                   "File dialog to select target directory for downloaded files.", this);

  auto* types_box = new QGroupBox(tr("File types"), this);
  auto* types_grid = new QGridLayout(types_box);
  // Six boxes per grid row: i / 6 is the row and i % 6 the column, so box 7 lands at row 1, column
  // 1. The suffix row goes in row 2 across all six columns.
  for (int i = 0; i < kFileTypeCount; ++i) {
    types_[i] =
        check_box(QString::fromLatin1(kTypeBoxes[i].caption),
                  ("type_" + std::string(kFileTypeNames[i])).c_str(), kTypeBoxes[i].tip, types_box);
    types_grid->addWidget(types_[i], i / 6, i % 6);
  }
  const char* suffix_tip = "Enter .suffix of file types to look for in news headers";
  auto* suffix_row = new QHBoxLayout;
  auto* suf_1_label = new QLabel(tr("User Suffix &1"), types_box);
  user_suf_1_ = new QLineEdit(types_box);
  user_suf_1_->setObjectName(QStringLiteral("user_suf_1"));
  auto* suf_2_label = new QLabel(tr("User Suffix &2"), types_box);
  user_suf_2_ = new QLineEdit(types_box);
  user_suf_2_->setObjectName(QStringLiteral("user_suf_2"));
  // Room for eight 'M's, the widest common letter.
  const int suffix_width = user_suf_1_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 8;
  for (auto [label, field] : {std::pair{suf_1_label, user_suf_1_}, {suf_2_label, user_suf_2_}}) {
    field->setMaxLength(static_cast<int>(kUserSuffixMax));
    field->setMinimumWidth(suffix_width);
    set_tip(field, suffix_tip);
    label->setBuddy(field);
    suffix_row->addWidget(label);
    suffix_row->addWidget(field);
  }
  suffix_row->addStretch(1);
  types_grid->addLayout(suffix_row, 2, 0, 1, 6);

  auto* level_label = new QLabel(tr("Message Le&vel"), this);
  message_level_ = new QLineEdit(this);
  message_level_->setObjectName(QStringLiteral("message_level"));
  // Four characters at most, and the width of four '0's plus the font height as room for the
  // frame.
  message_level_->setMaxLength(4);
  message_level_->setFixedWidth(message_level_->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                    4 +
                                message_level_->fontMetrics().height());
  set_tip(message_level_, "Level of detail in msgs saved in dadezar.txt file. (0 - 4)");
  level_label->setBuddy(message_level_);

  run_ = button(tr("&Run"), "run", "Connect to news server and begin download", this);
  open_nzb_ =
      button(tr("Open N&ZB..."), "open_nzb",
             "Download the files of NZB files (they can also be dropped on the window)", this);
  stop_ = button(tr("St&op"), "stop",
                 "Stop download in progress, requires confirm to actually kill.", this);
  retrim_now_ =
      button(tr("Re-Trim &Now"), "retrim_now",
             "Retrim the list of files to download while file download is in progress.", this);

  auto* options_box = new QGroupBox(tr("Options"), this);
  auto* options = new QVBoxLayout(options_box);
  join_binary_split_ =
      check_box(tr("&Join Binary Split"), "join_binary_split",
                "Join binary split articles, eg. abc.mpg.001, abc.mpg.002, ...", options_box);
  trim_filelist_ = check_box(
      tr("&Trim File List After Analysis"), "trim_filelist",
      "After analysis of news headers examine list of possible files to download.", options_box);
  retrim_filelist_ = check_box(
      tr("R&etrim File List After Download"), "retrim_filelist",
      "Download some files, then look at list of files available for download again.", options_box);
  delete_failed_files_ = check_box(
      tr("Delete &partial file from failed download"), "delete_failed_files",
      "If download fails part way through, delete the partially downloaded file.", options_box);
  disconnect_dialup_ = check_box(
      tr("Disconnect Dial&up Connection"), "disconnect_dialup",
      "Disconnect the dialup connection to the ISP after a successful download run.", options_box);
  shutdown_computer_ = check_box(tr("Shutdown Co&mputer"), "shutdown_computer",
                                 "Shutdown Computer after Run Completes", options_box);
  par2_repair_ = check_box(tr("Verify and repair w&ith PAR2"), "par2_repair",
                           "Check downloaded files against their PAR2 set, fetch recovery "
                           "volumes only when needed and repair with the par2 program.",
                           options_box);
  par2_keep_files_ =
      check_box(tr("Keep PAR2 files &when done"), "par2_keep_files",
                "Keep the .par2 files and the backups par2 makes after a good verify or repair.",
                options_box);
  unpack_archives_ =
      check_box(tr("Unpac&k archives (RAR, 7z, zip)"), "unpack_archives",
                "Extract downloaded archive sets into the target directory.", options_box);
  delete_archives_ =
      check_box(tr("Delete archives a&fter unpacking"), "delete_archives",
                "Delete the archive volumes once every file came out good.", options_box);
  for (QCheckBox* box : {join_binary_split_, trim_filelist_, retrim_filelist_, delete_failed_files_,
                         par2_repair_, par2_keep_files_, unpack_archives_, delete_archives_,
                         disconnect_dialup_, shutdown_computer_}) {
    options->addWidget(box);
  }
  options->addStretch(1);

  status_line_ = new StatusLine(QStringLiteral("Current Status of program"), this);
  status_line_->setObjectName(QStringLiteral("status_line"));
  status_window_ = new StatusWindow(this);
  status_window_->setObjectName(QStringLiteral("status_window"));
  set_tip(status_window_, "Download messages");
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  set_tip(progress_, "Progress of news headers download or current file download.");
  percentage_ =
      read_only_field("percentage", "Percent of headers or current file downloaded", this);
  rate_ = read_only_field("rate", "Displays cuurent data transfer rate from news server", this);
  const QFontMetrics metrics = percentage_->fontMetrics();
  // Fixed widths fit the widest texts expected, " 1000%" and "99999.99 Kbps", plus the font height
  // as a margin.
  percentage_->setFixedWidth(metrics.horizontalAdvance(QStringLiteral(" 1000%")) +
                             metrics.height());
  rate_->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("99999.99 Kbps")) +
                       metrics.height());
  rate_->setAlignment(Qt::AlignRight);

  // A one-second tick drives on_rate_tick. The run starts and stops it through set_rate_timer.
  rate_timer_ = new QTimer(this);
  rate_timer_->setInterval(1000);

  // Layout.
  auto* top = new QHBoxLayout;
  top->addWidget(server_);
  top->addWidget(groups_);
  top->addWidget(caching_);
  top->addStretch(1);
  top->addWidget(help_);
  top->addWidget(about_);
  top->addWidget(exit_);

  auto* target_row = new QHBoxLayout;
  target_row->addWidget(target_label);
  target_row->addWidget(target_dir_, 1);
  target_row->addWidget(browse_);

  auto* level_row = new QHBoxLayout;
  level_row->addWidget(level_label);
  level_row->addWidget(message_level_);
  level_row->addStretch(1);

  auto* run_row = new QHBoxLayout;
  run_row->addWidget(run_);
  run_row->addWidget(open_nzb_);
  run_row->addWidget(stop_);
  run_row->addWidget(retrim_now_);
  run_row->addStretch(1);

  auto* left = new QVBoxLayout;
  left->addWidget(types_box);
  left->addLayout(level_row);
  left->addStretch(1);
  left->addLayout(run_row);

  auto* middle = new QHBoxLayout;
  middle->addLayout(left, 3);
  middle->addWidget(options_box, 2);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(progress_, 1);
  bottom->addWidget(percentage_);
  bottom->addWidget(rate_);

  auto* page = new QVBoxLayout(this);
  page->setMenuBar(menu_bar);
  page->addLayout(top);
  page->addLayout(target_row);
  page->addLayout(middle);
  page->addWidget(status_line_);
  page->addWidget(status_window_, 1);
  page->addLayout(bottom);

  // Keyboard order follows the page from top to bottom.
  QWidget* order[] = {server_, groups_, caching_, help_, about_, exit_, target_dir_, browse_};
  // setTabOrder(a, b) puts b right after a, so chaining each pair builds one sequence. The loops
  // below carry it on from browse_ through the type boxes and the rest.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  QWidget* previous = browse_;
  for (QCheckBox* box : types_) setTabOrder(previous, box), previous = box;
  for (QWidget* w : std::initializer_list<QWidget*>{
           user_suf_1_, user_suf_2_, message_level_, run_, stop_, retrim_now_, join_binary_split_,
           trim_filelist_, retrim_filelist_, delete_failed_files_, par2_repair_, par2_keep_files_,
           unpack_archives_, delete_archives_, disconnect_dialup_, shutdown_computer_,
           status_window_}) {
    setTabOrder(previous, w);
    previous = w;
  }

  const QFontMetrics page_metrics = fontMetrics();
  // Wide enough for the longest status line a run writes (its closing summary).
  resize(page_metrics.averageCharWidth() * 132, page_metrics.height() * 40);
}

// Runs after control_ exists, since the Re-Trim Now handler calls it directly.
void MainWindow::connect_controls() {
  connect(run_, &QPushButton::clicked, this, &MainWindow::on_run);
  connect(open_nzb_, &QPushButton::clicked, this, &MainWindow::on_open_nzb);
  connect(stop_, &QPushButton::clicked, this, &MainWindow::on_stop);
  connect(retrim_now_, &QPushButton::clicked, this, [this] { control_->retrim_now(); });
  connect(exit_, &QPushButton::clicked, this, &MainWindow::on_exit);
  connect(browse_, &QPushButton::clicked, this, &MainWindow::on_browse);
  connect(server_, &QPushButton::clicked, this, &MainWindow::on_server);
  connect(groups_, &QPushButton::clicked, this, &MainWindow::on_groups);
  connect(caching_, &QPushButton::clicked, this, &MainWindow::on_caching);
  connect(help_, &QPushButton::clicked, this, &MainWindow::on_help);
  connect(about_, &QPushButton::clicked, this, &MainWindow::on_about);
  connect(trim_filelist_, &QCheckBox::toggled, this, [this] { on_trim_box(TrimBox::trim); });
  connect(retrim_filelist_, &QCheckBox::toggled, this, [this] { on_trim_box(TrimBox::retrim); });
  connect(rate_timer_, &QTimer::timeout, this, &MainWindow::on_rate_tick);
}

// The disconnect box is checked only while it is enabled, so it stays clear when dial-up support
// failed to load.
void MainWindow::show_form(const MainForm& f) {
  target_dir_->setText(qs(f.target_directory));
  for (int i = 0; i < kFileTypeCount; ++i) types_[i]->setChecked(f.type_flags[i]);
  user_suf_1_->setText(qs(f.user_suf_1));
  user_suf_2_->setText(qs(f.user_suf_2));
  message_level_->setText(qs(f.message_level));
  join_binary_split_->setChecked(f.join_binary_split);
  trim_filelist_->setChecked(f.trim_filelist);
  retrim_filelist_->setChecked(f.retrim_filelist);
  delete_failed_files_->setChecked(f.delete_failed_files);
  par2_repair_->setChecked(f.par2_repair);
  par2_keep_files_->setChecked(f.par2_keep_files);
  unpack_archives_->setChecked(f.unpack_archives);
  delete_archives_->setChecked(f.delete_archives);
  disconnect_dialup_->setChecked(f.disconnect_dialup && disconnect_dialup_->isEnabled());
  shutdown_computer_->setChecked(f.shutdown_computer);
}

// Takes every widget as it stands. The message level stays text so that read_main_form can parse
// and refuse it.
MainForm MainWindow::form() const {
  MainForm f;
  f.target_directory = target_dir_->text().toStdString();
  for (int i = 0; i < kFileTypeCount; ++i) f.type_flags[i] = types_[i]->isChecked();
  f.user_suf_1 = user_suf_1_->text().toStdString();
  f.user_suf_2 = user_suf_2_->text().toStdString();
  f.message_level = message_level_->text().toStdString();
  f.join_binary_split = join_binary_split_->isChecked();
  f.trim_filelist = trim_filelist_->isChecked();
  f.retrim_filelist = retrim_filelist_->isChecked();
  f.delete_failed_files = delete_failed_files_->isChecked();
  f.par2_repair = par2_repair_->isChecked();
  f.par2_keep_files = par2_keep_files_->isChecked();
  f.unpack_archives = unpack_archives_->isChecked();
  f.delete_archives = delete_archives_->isChecked();
  f.disconnect_dialup = disconnect_dialup_->isChecked();
  f.shutdown_computer = shutdown_computer_->isChecked();
  return f;
}

// On a refusal the settings stay as they were, the message is shown, and the refused field gets
// focus with its text selected.
bool MainWindow::read_form() {
  const FormCheck check = read_main_form(form(), settings_);
  if (!check.ok) {
    asker_->tell(this, qs(check.message));
    focus_field(check.field);
  }
  return check.ok;
}

// None returns before edit is used. The other three cases always set edit.
void MainWindow::focus_field(FormCheck::Field field) {
  QLineEdit* edit = nullptr;
  switch (field) {
    case FormCheck::Field::user_suffix_1:
      edit = user_suf_1_;
      break;
    case FormCheck::Field::user_suffix_2:
      edit = user_suf_2_;
      break;
    case FormCheck::Field::message_level:
      edit = message_level_;
      break;
    case FormCheck::Field::none:
      return;
  }
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
}

// A file-type refusal puts focus on the first box, MPG.
void MainWindow::focus_validation(RunValidation::Focus focus) {
  switch (focus) {
    case RunValidation::Focus::target_directory:
      target_dir_->setFocus(Qt::OtherFocusReason);
      target_dir_->selectAll();
      break;
    case RunValidation::Focus::file_types:
      types_[static_cast<int>(FileType::mpg)]->setFocus(Qt::OtherFocusReason);
      break;
    case RunValidation::Focus::groups:
      groups_->setFocus(Qt::OtherFocusReason);
      break;
    case RunValidation::Focus::server:
      server_->setFocus(Qt::OtherFocusReason);
      break;
    case RunValidation::Focus::none:
      break;
  }
}

// A refused form stops the run before anything changes. The resolved path is written back so the
// field shows the directory the run really uses.
void MainWindow::on_run() {
  if (!read_form()) return;
  // Resolved once, here: the run moves into the target, so a relative path read again later
  // would name a folder inside it.
  settings_.target_directory =
      resolve_target_directory(settings_.target_directory, start_directory_);
  target_dir_->setText(qs(settings_.target_directory));
  if (!control_->start_run()) focus_validation(control_->refusal().focus);
}

void MainWindow::on_open_nzb() {
  const QStringList paths = QFileDialog::getOpenFileNames(
      this, tr("Open NZB"), QString(), tr("NZB files (*.nzb *.nzb.gz);;All files (*)"));
  if (!paths.isEmpty()) run_nzb_files(paths);
}

namespace {

// Keeps only local files ending in .nzb or .nzb.gz, in any case. toLocalFile gives an empty string
// for a URL that is not a local file, so such URLs fall out. Null data gives an empty list.
std::vector<QString> nzb_paths_of(const QMimeData* data) {
  std::vector<QString> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    const QString path = url.toLocalFile();
    if (path.endsWith(QStringLiteral(".nzb"), Qt::CaseInsensitive) ||
        path.endsWith(QStringLiteral(".nzb.gz"), Qt::CaseInsensitive)) {
      paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace

// The drag is accepted only when idle and holding at least one NZB file. Otherwise it is not
// accepted and no drop follows.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!control_->running() && !nzb_paths_of(event->mimeData()).empty()) {
    event->acceptProposedAction();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  const std::vector<QString> paths = nzb_paths_of(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  run_nzb_files(QStringList(paths.begin(), paths.end()));
}

// Each file is read into its own document in the shared list. The first file that fails shows its
// status and starts nothing, and the statuses of the good files are joined as notes for the run.
// Returns whether a run started.
bool MainWindow::run_nzb_files(const QStringList& paths) {
  if (refused_while_finishing("Open NZB") || control_->running() || !read_form()) return false;
  auto documents = std::make_shared<std::vector<NzbDocument>>();
  std::string notes;
  for (const QString& path : paths) {
    std::string status;
    if (read_nzb_file(path.toStdString(), documents->emplace_back(), status) != 0) {
      asker_->tell(this, QString::fromStdString(status).trimmed());
      return false;
    }
    notes += status;
  }
  // Resolved as in on_run, for the same reason.
  settings_.target_directory =
      resolve_target_directory(settings_.target_directory, start_directory_);
  target_dir_->setText(qs(settings_.target_directory));
  control_->set_nzb(documents, notes);
  const bool started = control_->start_run();
  // The next Run scans the groups again.
  control_->set_nzb(nullptr);
  if (!started) focus_validation(control_->refusal().focus);
  return started;
}

void MainWindow::on_stop() {
  control_->stop();
}

// Returns true, after writing the status line, while the run still counts as running, and the
// caller then does nothing.
bool MainWindow::refused_while_finishing(std::string_view button) {
  // A run that ended early goes idle before its closing steps: until its worker is done it may
  // still save or expire the cache that the pages show and change.
  if (!control_->running()) return false;
  set_status_line(still_finishing_text(button));
  return true;
}

void MainWindow::on_exit() {
  if (refused_while_finishing("Exit")) return;
  exit_program(false);
}

// exiting_ makes a second request, such as one from the run and one from the user, a no-op. A
// user's Exit stops at a refused field, while one asked by the run never does.
void MainWindow::exit_program(bool asked_by_run) {
  if (exiting_) return;
  if (asked_by_run) {
    // The shutdown has started: a field typed wrong meanwhile keeps its last value and asks
    // nothing, since no one may be there to answer.
    read_main_form_for_exit(form(), settings_);
  } else if (!read_form()) {
    return;
  }
  // Closing calls_ before accept stops the run's further window calls. Accepting closes the
  // dialog, and main's event loop then ends.
  settings_.save_on_exit(store_);
  // After a shutdown request the run asks for Exit at its very end and finishes on its own.
  if (!control_->running()) control_->close_window();
  exiting_ = true;
  calls_.close();
  QDialog::accept();
}

// QDialog calls this for Escape and for the window's close button. While a run is going the user
// must confirm, and a No leaves everything as it was. Unlike Exit, no settings are saved here.
void MainWindow::reject() {
  if (exiting_) return;
  if (control_->running()) {
    if (!asker_->ask_yes_no(this, QString::fromUtf8(kCancelQuestion),
                            QString::fromUtf8(kCancelCaption))) {
      return;
    }
    // The run's own question is answered already; the worker gets no further window calls, so
    // it cannot wait on a window that is closing.
    close_confirmed_ = true;
    calls_.close();
  }
  control_->close_window();
  exiting_ = true;
  QDialog::reject();
}

// The directory dialog opens at the field's text, and a choice is stored with native separators.
// show_form then redraws the whole form from settings_, so " 03 " in the level field comes back as
// "3".
void MainWindow::on_browse() {
  // Browse reads the form again, so a message level typed during a run takes effect now.
  if (!read_form()) return;
  const QString chosen = QFileDialog::getExistingDirectory(
      this, QStringLiteral("Select target directory for Downloaded Files"), target_dir_->text());
  if (!chosen.isEmpty()) {
    settings_.target_directory = QDir::toNativeSeparators(chosen).toStdString();
  }
  show_form(show_main_form(settings_));
}

// The server page is saved only when accepted. The store may leave a notice from that save, which
// show_store_notice then shows.
void MainWindow::on_server() {
  if (refused_while_finishing("Server") || !read_form()) return;
  ServerPageDialog page(settings_, this);
  if (page.exec() == QDialog::Accepted) {
    settings_.save_server_page(store_);
    show_store_notice();
  }
  show_form(show_main_form(settings_));
}

void MainWindow::on_groups() {
  if (refused_while_finishing("Groups") || !read_form()) return;
  GroupListDialog page(settings_, *asker_, this);
  if (page.exec() == QDialog::Accepted) {
    settings_.set_group_list(page.group_list());
    settings_.save_group_page(store_);
  }
  show_form(show_main_form(settings_));
}

// Created once and reused on each later press.
void MainWindow::on_caching() {
  if (refused_while_finishing("Caching") || !read_form()) return;
  if (!cache_page_) cache_page_ = std::make_unique<CachePageDialog>(cache_, store_, *asker_, this);
  cache_page_->open_page();
  show_form(show_main_form(settings_));
}

// Without a callback, as when none was set, nothing is shown. An empty optional means there is no
// notice.
void MainWindow::show_store_notice() {
  if (!take_store_notice_) return;
  if (const std::optional<std::string> notice = take_store_notice_())
    asker_->tell(this, qs(*notice));
}

// startup_directory is the data directory when one was found at start.
void MainWindow::on_help() {
  const QString page = QDir(qs(settings_.startup_directory)).filePath(qs(kHelpPage));
  open_page(this, *asker_, opener_, QUrl::fromLocalFile(page));
}

// Both page addresses come from the store, with built-in defaults when absent.
void MainWindow::on_about() {
  AboutDialog about(store_.get_string(kMainSection, kHomePageKey, kDefaultHomePage),
                    store_.get_string(kMainSection, kUpdatePageKey, kDefaultUpdatePage), *asker_,
                    opener_, this);
  about.exec();
}

// Only the two trim boxes matter here. Setting a box to the state it already has emits no toggled,
// so the coupling stops after one round. Checking Retrim checks Trim, whose handler then finds
// nothing to change.
void MainWindow::on_trim_box(TrimBox changed) {
  MainForm f;
  f.trim_filelist = trim_filelist_->isChecked();
  f.retrim_filelist = retrim_filelist_->isChecked();
  couple_trim_boxes(f, changed);
  trim_filelist_->setChecked(f.trim_filelist);
  retrim_filelist_->setChecked(f.retrim_filelist);
}

// The rate updates on every tick, and the percentage and bar update only when the tick says to
// show them.
void MainWindow::on_rate_tick() {
  const TransferStats::Tick tick = control_->tick();
  rate_->setText(qs(tick.rate_text));
  if (tick.show_percent) {
    percentage_->setText(qs(tick.percent_text));
    progress_->setValue(tick.bar_position);
  }
}

void MainWindow::remove_front(std::size_t count) {
  status_window_->remove_front(count);
}

void MainWindow::append_text(std::string_view text) {
  status_window_->append_text(text);
}

void MainWindow::set_status_line(std::string_view text) {
  status_line_->set_full_text(qs(text));
}

void MainWindow::set_percentage(std::string_view text) {
  percentage_->setText(qs(text));
}

// Out-of-range positions are held inside the bar: 130 shows as 100 and -5 as 0.
void MainWindow::set_progress(int position) {
  progress_->setValue(std::clamp(position, 0, 100));
}

void MainWindow::set_rate(std::string_view text) {
  rate_->setText(qs(text));
}

void MainWindow::set_rate_timer(bool running) {
  if (running) {
    rate_timer_->start();
  } else {
    rate_timer_->stop();
  }
}

// The value after the switch covers any value outside the enum.
bool MainWindow::option_checked(OptionBox box) const {
  switch (box) {
    case OptionBox::join_binary_split:
      return join_binary_split_->isChecked();
    case OptionBox::trim_filelist:
      return trim_filelist_->isChecked();
    case OptionBox::retrim_filelist:
      return retrim_filelist_->isChecked();
    case OptionBox::delete_failed_files:
      return delete_failed_files_->isChecked();
    case OptionBox::disconnect_dialup:
      return disconnect_dialup_->isChecked();
    case OptionBox::shutdown_computer:
      return shutdown_computer_->isChecked();
  }
  return false;
}

// Resolves the field's live text, so it can differ from settings_ until the form is read again.
std::string MainWindow::target_directory() const {
  return resolve_target_directory(target_dir_->text().toStdString(), start_directory_);
}

// Open NZB follows Run's rule. The four after-download boxes follow the file-type rule, so they
// are locked during a run. Re-Trim Now is always disabled here.
void MainWindow::set_run_controls(bool running) {
  const auto set = [running](QWidget* w, RunSwitched control) {
    w->setEnabled(enabled_while(control, running));
  };
  set(stop_, RunSwitched::stop);
  set(progress_, RunSwitched::progress);
  set(percentage_, RunSwitched::percentage);
  set(run_, RunSwitched::run);
  set(open_nzb_, RunSwitched::run);
  set(server_, RunSwitched::server);
  set(groups_, RunSwitched::groups);
  set(caching_, RunSwitched::caching);
  set(exit_, RunSwitched::exit);
  for (QCheckBox* box : types_) set(box, RunSwitched::file_types);
  // Read by the run after its downloads: not changed under it.
  for (QCheckBox* box : {par2_repair_, par2_keep_files_, unpack_archives_, delete_archives_}) {
    set(box, RunSwitched::file_types);
  }
  set(user_suf_1_, RunSwitched::user_suffixes);
  set(user_suf_2_, RunSwitched::user_suffixes);
  set(retrim_now_, RunSwitched::retrim_now);
}

// Gets the file list last sent through set_trim_files. A missing caption passes nullopt on to the
// dialog.
bool MainWindow::show_trim_dialog(DownloadList& list, std::optional<std::string_view> caption) {
  TrimDialog dialog(list, caption ? std::optional<QString>(qs(*caption)) : std::nullopt, store_,
                    *asker_, this, trim_files_);
  return dialog.exec() == QDialog::Accepted;
}

// Once the user has confirmed closing during a run, every later question from the run is answered
// yes without a dialog.
bool MainWindow::ask_yes_no(std::string_view text, std::string_view caption) {
  if (close_confirmed_) return true;
  return asker_->ask_yes_no(this, qs(text), qs(caption));
}

void MainWindow::message_box(std::string_view text) {
  asker_->tell(this, qs(text));
}

}  // namespace qel
