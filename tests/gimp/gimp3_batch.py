# Run inside gimp-console-3.0 by python-fu-eval: plays the jobs of a JSON
# file through the procedure database, as a script would, and writes what
# GIMP registered for plug-in-lustrado. Each job opens a file, may change the
# image (precision, grey, selection), calls the procedure with the arguments
# given (the others keep their defaults) and exports the result; a failed
# call is written to the report with GIMP's message.
import json
import os
import sys

from gi.repository import Gimp, Gio

jobs_file = os.environ["LUSTRADO_JOBS"]
report_file = os.environ["LUSTRADO_REPORT"]
pdb = Gimp.get_pdb()
report = {"jobs": []}

proc = pdb.lookup_procedure("plug-in-lustrado")
if proc is None:
    report["registered"] = None
else:
    arguments = []
    for argument in proc.get_arguments():
        entry = {"name": argument.name, "type": type(argument).__name__, "help": argument.get_blurb()}
        for field in ("minimum", "maximum"):
            if hasattr(argument, field):
                entry[field] = getattr(argument, field)
        default = argument.get_default_value()
        if isinstance(default, (bool, int, float)):
            entry["default"] = default
        arguments.append(entry)
    report["registered"] = {
        "menu_paths": list(proc.get_menu_paths()),
        "menu_label": proc.get_menu_label(),
        "image_types": proc.get_image_types(),
        "arguments": arguments,
    }

for job in json.load(open(jobs_file)):
    outcome = {"output": job.get("output")}
    try:
        image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(job["input"]))
        if job.get("precision"):
            image.convert_precision(getattr(Gimp.Precision, job["precision"]))
        if job.get("indexed"):
            image.convert_indexed(Gimp.ConvertDitherType.NONE, Gimp.ConvertPaletteType.GENERATE, 16,
                                  False, False, "")
        if job.get("select"):
            x, y, w, h = job["select"]
            image.select_rectangle(Gimp.ChannelOps.REPLACE, x, y, w, h)
        drawable = image.get_layers()[0]
        config = proc.create_config()
        config.set_property("run-mode", getattr(Gimp.RunMode, job.get("mode", "NONINTERACTIVE")))
        config.set_property("image", image)
        config.set_core_object_array("drawables", [drawable])
        for name, value in job.get("args", {}).items():
            config.set_property(name, value)
        result = proc.run(config)
        status = result.index(0)
        outcome["status"] = status.value_nick
        if status != Gimp.PDBStatusType.SUCCESS:
            outcome["message"] = Gimp.PDB.get_last_error(pdb) if hasattr(Gimp.PDB, "get_last_error") else ""
        elif job.get("output"):
            Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(job["output"]), None)
        image.delete()
    except Exception as e:  # reported, and the next job still runs
        outcome["status"] = "exception"
        outcome["message"] = str(e)
    report["jobs"].append(outcome)

json.dump(report, open(report_file, "w"), indent=1)
