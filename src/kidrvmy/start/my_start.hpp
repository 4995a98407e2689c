// The start's helpers shared with the plug-in singleton.
#ifndef KI_MY_START_HPP
#define KI_MY_START_HPP

#include <string>

// The session manager's data folder: the given one, else KI_MIREL_DIR, else KI_DIR
// followed by "/smdata", else ".".
std::string sesman_data_folder(const char *folder);

#endif /* KI_MY_START_HPP */
