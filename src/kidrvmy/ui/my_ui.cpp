// The headless user interface.
#include "my_ui.hpp"

#include <cstdio>
#include <new>

namespace ui {

MainQueue &MainQueue::instance() {
  // Allocated and never deleted, so the queue can still be used while static objects are destroyed
  // at exit.
  static MainQueue *queue = new MainQueue();
  return *queue;
}

// Work posted under a key that is already waiting replaces the old work but keeps its place: A as
// "x", then B, then C as "x" runs C before B. False means memory ran out.
bool MainQueue::post(std::function<void()> work, const char *key) {
  std::lock_guard<std::mutex> l(lock_);
  if (key) {
    for (Item &i : items_) {
      if (i.key == key) {
        i.work = std::move(work);
        return true;
      }
    }
  }
  try {
    items_.push_back({key ? key : "", std::move(work)});
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Off the main thread the work is only queued, and the call returns without waiting for it. On the
// main thread the waiting work runs first, to keep the order, then this work runs directly and the
// key plays no part.
bool MainQueue::dispatch(std::function<void()> work, const char *key) {
  if (!onMainThread()) return post(std::move(work), key);
  runPending();
  work();
  return true;
}

// Takes one item at a time and runs it with the lock released, so work may itself post. Work
// posted that way runs in the same call and is counted in the result.
int MainQueue::runPending() {
  int n = 0;
  for (;;) {
    Item item;
    {
      std::lock_guard<std::mutex> l(lock_);
      if (items_.empty()) return n;
      item = std::move(items_.front());
      items_.pop_front();
    }
    item.work();
    ++n;
  }
}

// The interval is ignored: a timer ticks once for each call of fireTimers.
int MainQueue::addTimer(double, std::function<void()> tick) {
  std::lock_guard<std::mutex> l(lock_);
  const int id = next_timer_++;
  timers_[id] = std::move(tick);
  return id;
}

void MainQueue::removeTimer(int id) {
  std::lock_guard<std::mutex> l(lock_);
  timers_.erase(id);
}

bool MainQueue::hasTimer(int id) const {
  std::lock_guard<std::mutex> l(lock_);
  return timers_.count(id) != 0;
}

void MainQueue::fireTimers() {
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> l(lock_);
    for (auto &t : timers_) ids.push_back(t.first);
  }
  // The ids were copied beforehand, so timers added by a tick wait for the next call, and looking
  // each id up again skips those an earlier tick removed. Copying the function lets a tick remove
  // its own timer.
  for (int id : ids) {
    std::function<void()> tick;
    {
      std::lock_guard<std::mutex> l(lock_);
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      tick = it->second;
    }
    tick();
  }
}

std::vector<std::string> &alerts() {
  static std::vector<std::string> *list = new std::vector<std::string>();
  return *list;
}

namespace {
std::mutex g_save_lock;
std::deque<SaveReply> &save_script() {
  static std::deque<SaveReply> *script = new std::deque<SaveReply>();
  return *script;
}
}  // namespace

void scriptSavePanel(const SaveReply &reply) {
  std::lock_guard<std::mutex> l(g_save_lock);
  save_script().push_back(reply);
}

// Replies are used up in the order they were scripted. With none left, the caller's reply is not
// touched.
bool nextSaveReply(SaveReply *reply) {
  std::lock_guard<std::mutex> l(g_save_lock);
  if (save_script().empty()) return false;
  *reply = save_script().front();
  save_script().pop_front();
  return true;
}

void TextField::setFloat(float v) {
  char text_buffer[64];
  // %g keeps six significant digits and drops trailing zeros, so 0.1f reads "0.1" and 2 reads "2".
  std::snprintf(text_buffer, sizeof text_buffer, "%g", static_cast<double>(v));
  text = text_buffer;
}

void ComboBox::insertAt(int index, const std::string &item) {
  if (index < 0 || index > static_cast<int>(items.size())) index = static_cast<int>(items.size());
  items.insert(items.begin() + index, item);
}

namespace {
Window *g_modal = nullptr;  // main thread only
}  // namespace

// Returns at once instead of blocking until the window closes; abortModal clears the flags set
// here.
void runModal(Window &window) {
  window.visible = true;
  window.modal = true;
  g_modal = &window;
}

void abortModal() {
  if (!g_modal) return;
  g_modal->modal = false;
  g_modal->visible = false;
  g_modal = nullptr;
}

Window *modalWindow() { return g_modal; }

namespace {
std::deque<std::vector<std::string>> &open_script() {
  static std::deque<std::vector<std::string>> *script = new std::deque<std::vector<std::string>>();
  return *script;
}

// Compares what follows the last dot, with case: "a.PNG" does not match "png". Types are given
// without the dot.
bool has_type(const std::string &file, const std::vector<std::string> &types) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = file.substr(dot + 1);
  for (const std::string &t : types)
    if (ext == t) return true;
  return false;
}
}  // namespace

void scriptOpenPanel(const std::vector<std::string> &files) {
  std::lock_guard<std::mutex> l(g_save_lock);
  open_script().push_back(files);
}

// Each call uses up one scripted answer, even if no file in it has a wanted type. The result is
// empty in that case and also when nothing was scripted.
std::vector<std::string> runOpenPanel(const std::vector<std::string> &types) {
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> l(g_save_lock);
    if (open_script().empty()) return files;
    files = open_script().front();
    open_script().pop_front();
  }
  std::vector<std::string> chosen;
  for (const std::string &f : files)
    if (has_type(f, types)) chosen.push_back(f);
  return chosen;
}

}  // namespace ui
