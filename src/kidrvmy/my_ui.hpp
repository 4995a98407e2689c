// The headless user interface the plug-in draws into: a main-thread queue with
// timers, plain control objects, alerts and a scripted save panel.
#ifndef KI_MY_UI_HPP
#define KI_MY_UI_HPP

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui {

// Work for the main thread. Posts from other threads wait in order; a post with a key
// replaces the waiting post of the same key (redraws and progress coalesce).
class MainQueue {
 public:
  static MainQueue &instance();
  bool onMainThread() const { return std::this_thread::get_id() == main_; }
  void setMainThread() { main_ = std::this_thread::get_id(); }
  // False when the queue had no room for the work (memory ran out): the work is not
  // done. Throws nothing: the render thread posts from where nothing may unwind.
  bool post(std::function<void()> work, const char *key = nullptr);
  // On the main thread: what waits runs first, then the work; elsewhere: a post.
  bool dispatch(std::function<void()> work, const char *key = nullptr);
  int runPending();
  // Timers: a repeating call every interval seconds, fired by fireTimers.
  int addTimer(double interval, std::function<void()> tick);
  void removeTimer(int id);
  bool hasTimer(int id) const;
  void fireTimers();

 private:
  MainQueue() : main_(std::this_thread::get_id()) {}
  struct Item {
    std::string key;
    std::function<void()> work;
  };
  std::thread::id main_;
  mutable std::mutex lock_;
  std::deque<Item> items_;
  std::map<int, std::function<void()>> timers_;
  int next_timer_ = 1;
};

struct Control {
  bool enabled = true;
  bool visible = true;
  int redraws = 0;
};
struct Button : Control {
  std::string title;
  bool on = false;  // an on/off button's state
};
struct ProgressBar : Control {
  double value = 0;
};
struct Size {
  double width = 0, height = 0;
};
// A text shown as a web link: its address (empty when the text is no valid address),
// blue, underlined, with the pointing-hand cursor.
struct Hyperlink {
  std::string text, address;
  bool blue = false, underlined = false, handCursor = false;
};
struct TextField : Control {
  std::string text;
  Size frame;
  bool attributesEditable = false;
  Hyperlink link;  // the value as a link, when it has been made one
  bool editable = true, selectable = true;
  bool grey = false;  // a label drawn in grey (its control is disabled), else black
  int intValue() const { return std::atoi(text.c_str()); }
  float floatValue() const { return static_cast<float>(std::atof(text.c_str())); }
  void setInt(int v) { text = std::to_string(v); }
  void setFloat(float v);
};
// A check box or a radio-like button: its state is on or off.
struct CheckBox : Control {
  bool state = false;
};
struct Slider : Control {
  double value = 0;
  double minValue = 0, maxValue = 100;
  int intValue() const { return static_cast<int>(value); }
};
struct ColourWell : Control {
  float rgb[3] = {0, 0, 0};
  float alpha = 1.0f;
};
// A combo box: its items in order, how many it shows at once and the selected index.
struct ComboBox : Control {
  std::vector<std::string> items;
  int visibleItems = 0;
  int selected = -1;
  void insertAt(int index, const std::string &item);
};
struct Window : Control {
  Size frame;
  std::string title;
  bool releasedWhenClosed = true;
  bool front = false;
  bool modal = false;  // runs as the application's modal dialog
};
// A dialog runs modally on the main queue: scripts drive its controls until an action
// ends it. At most one runs at a time.
void runModal(Window &window);
// Ends the running dialog and closes its window.
void abortModal();
Window *modalWindow();
struct Point {
  double x = 0, y = 0;
};
// Pixels of a picture: rows top first, four bytes (red, green, blue, alpha) a pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};
// Reads a PNG, JPEG or TIFF file; false (and the picture untouched) when it is none.
bool loadPicture(const std::string &path, Picture *picture);
struct View : Control {
  Size frame;
  Picture image;  // an image view's picture (empty: none)
  Point origin;        // of the frame, in the superview
  bool flipped = false;  // the origin is the top left corner
  Point scrolled;      // a scroll view: the document point shown at its content's origin
};

// The open panel answers from a script like the save panel: the files chosen, none
// when cancelled. Files of types the panel does not allow are not offered.
void scriptOpenPanel(const std::vector<std::string> &files);
std::vector<std::string> runOpenPanel(const std::vector<std::string> &types);

// Alerts shown, oldest first.
std::vector<std::string> &alerts();

// The save panel answers from a script: the next reply is taken when a sheet begins.
struct SaveReply {
  int returnCode = 0;  // 0 cancel
  std::string fileName;
};
void scriptSavePanel(const SaveReply &reply);
bool nextSaveReply(SaveReply *reply);

}  // namespace ui

#endif /* KI_MY_UI_HPP */
