/* The module's string table, shared by the resource script and the compiled-in
   table of the posix platform layer. Plain C preprocessor only: windres reads it. */
#ifndef LUSTRADO_RESOURCES_STRINGS_H
#define LUSTRADO_RESOURCES_STRINGS_H

/* Each number pairs with the STR_ text of the same suffix below, so a new entry needs both. */
#define IDS_INI_PATH 1
#define IDS_PRODUCT 2
#define IDS_RANGE_CAPTION 3
#define IDS_COLOR_RANGE 4
#define IDS_MONITOR_GAMMA_RANGE 5
#define IDS_IMAGE_GAMMA_RANGE 6
#define IDS_GAMMA_QUESTION 7
#define IDS_SKIN_PROMPT 8
#define IDS_SAVE_FAILED 9
#define IDS_HELP_FILE 10
#define IDS_HELP_CONTEXT 11
#define IDS_SETTINGS_REFUSED 12

#define STR_INI_PATH ""
#define STR_PRODUCT "Lustrado"
#define STR_RANGE_CAPTION "Value out of range"
/* Takes two ints, the lower bound first; a rewording must keep both conversions and their order. */
#define STR_COLOR_RANGE "Color values must be between %d and %d. Closest value inserted."
/* Takes two doubles, rounded to one decimal: 1 shows as 1.0. */
#define STR_MONITOR_GAMMA_RANGE "Actual gamma must be between %2.1f and %2.1f. Closest value inserted."
#define STR_IMAGE_GAMMA_RANGE "Intended gamma must be between %2.1f and %2.1f. Closest value inserted."
/* Adjacent literals join into one string, so the space ending a piece keeps its last word apart
   from the next. */
#define STR_GAMMA_QUESTION                                                                                   \
  "The preferred skin tone RGB values were originally selected with a monitor gamma different from the " \
  "current gamma. Do you want to automatically transform the RGB values to make the skin tone appear "   \
  "unchanged on screen?"
#define STR_SKIN_PROMPT "Preferred skin tone:"
#define STR_SAVE_FAILED                                   \
  "Cannot save the options to file %s.\nMake sure that " \
  "the disk is not full and that you have permission to write to this directory."
#define STR_HELP_FILE "LUSTRADO.HLP"
/* Kept as text, so code that needs a number must convert it. */
#define STR_HELP_CONTEXT "1100"
/* The size limit is spelled out here and does not follow a change to the check itself. */
#define STR_SETTINGS_REFUSED                                                   \
  "The settings file %s is ignored: it is not a regular file of at most 1 MiB." \
  "\nThe default settings are used, and the file is left as it is."

#endif
