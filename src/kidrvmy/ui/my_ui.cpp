// The headless user interface.
#include "my_ui.hpp"

namespace ui {

MainQueue &MainQueue::instance() {
  static MainQueue *queue = new MainQueue();
  return *queue;
}

void MainQueue::post(std::function<void()> work, const char *key) {
  std::lock_guard<std::mutex> l(lock_);
  if (key) {
    for (Item &i : items_) {
      if (i.key == key) {
        i.work = std::move(work);
        return;
      }
    }
  }
  items_.push_back({key ? key : "", std::move(work)});
}

void MainQueue::dispatch(std::function<void()> work, const char *key) {
  if (!onMainThread()) return post(std::move(work), key);
  runPending();
  work();
}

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

bool nextSaveReply(SaveReply *reply) {
  std::lock_guard<std::mutex> l(g_save_lock);
  if (save_script().empty()) return false;
  *reply = save_script().front();
  save_script().pop_front();
  return true;
}

}  // namespace ui
