/* Control and bitmap ids of the Preferences and About dialogs. Plain C
   preprocessor only: the resource script includes it too. */
#ifndef LUSTRADO_RESOURCES_DIALOG_IDS_H
#define LUSTRADO_RESOURCES_DIALOG_IDS_H

#define IDC_DEFAULTS 3000
#define IDC_CONTRAST 3001
#define IDC_COLOR_CORRECTION 3002
#define IDC_SHARPENING 3003
#define IDC_NOISE_SUPPRESSION 3004
#define IDC_MONITOR_GAMMA 3005
#define IDC_COLOR_PICKER 3006
#define IDC_SKIN_RED 3007
#define IDC_SKIN_GREEN 3008
#define IDC_SKIN_BLUE 3009
#define IDC_IMAGE_GAMMA 3011
#define IDC_HELP_BUTTON 3012

#define IDB_LOGO 101
#define IDB_EMBLEM 102

#endif
