# Run inside GIMP 3 by python-fu-eval: opens the photograph in a window and
# starts plug-in-lustrado interactively, as the menu entry does.
import os

from gi.repository import Gimp, Gio

image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(os.environ["LUSTRADO_PHOTO"]))
Gimp.Display.new(image)
proc = Gimp.get_pdb().lookup_procedure("plug-in-lustrado")
config = proc.create_config()
config.set_property("run-mode", Gimp.RunMode.INTERACTIVE)
config.set_property("image", image)
config.set_core_object_array("drawables", image.get_layers())
proc.run(config)
