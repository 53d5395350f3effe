// The file chooser: a non-native open dialog shown with open(); the
// calling task sleeps on the dialog's answer while the event loop goes
// on (no nested loop), and the answer is a path or nil.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "runtime/scheduler/sleep_wake.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QString>

#include <string>

namespace {

struct chooser_answer {
  bool done = false;
  bool chosen = false;
  std::string path;
};

QString qt_text(const l_char* text) {
  std::u32string codes;
  for (const l_char* c = text; c != nullptr && *c != 0; ++c) codes.push_back(static_cast<char32_t>(*c));
  return QString::fromStdU32String(codes);
}

}  // namespace

bool v_choose_file(const l_char* title, const char* default_location, std::string* path) {
  auto* dialog = new QFileDialog(nullptr, title != nullptr ? qt_text(title) : QString());
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (default_location != nullptr) {
    // A place that does not exist is passed over: the dialog starts where
    // it would without one.
    QFileInfo place(QString::fromUtf8(default_location));
    if (place.isDir()) dialog->setDirectory(place.absoluteFilePath());
    else if (place.exists()) {
      dialog->setDirectory(place.absolutePath());
      dialog->selectFile(place.fileName());
    }
  }
  chooser_answer answer;
  QObject::connect(dialog, &QFileDialog::finished, [dialog, &answer](int result) {
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
      answer.chosen = true;
      answer.path = dialog->selectedFiles().first().toStdString();
    }
    answer.done = true;
    wakeup_task(&answer);
  });
  dialog->open();
  while (!answer.done) i_sleep_task(&answer, nullptr);
  *path = answer.path;
  return answer.chosen;
}

QN_NATIVE(vobj_VChooseFile) {
  const l_char* title = vobj_attr(attributes, "title");
  const l_char* where = vobj_attr(attributes, "default");
  std::string place = where != nullptr ? n_string(std_cm, where) : std::string();
  std::string path;
  if (!v_choose_file(title, where != nullptr ? place.c_str() : nullptr, &path)) return nullptr;
  return n_get_string(path.c_str());
}

void init_vobj_choose_file(qnisp_env* env) {
  register_native(env, "VChooseFile", &vobj_VChooseFile, 0, nullptr, 1, 1);
}
