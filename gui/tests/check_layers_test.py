#!/usr/bin/env python3
"""The rules of the GUI's include check, each over a small tree made for it.

    check_layers_test.py CHECK_LAYERS_PY
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = None

APPLICATION = """\
# the application
include/tamsel/gui/model/gui_app.hpp
src/model/gui_app.cpp
src/runner/
"""

# A tree every case starts from: two features, a kit header and source, the application object
# and a runner folder. Each file includes nothing yet.
BASE = [
    "include/tamsel/gui/model/gui_app.hpp",
    "src/model/gui_app.cpp",
    "src/runner/runner.cpp",
    "include/tamsel/gui/model/jobs.hpp",
    "src/model/jobs.cpp",
    "include/tamsel/gui/views/dialogs.hpp",
    "features/page/page.hpp",
    "features/page/page.cpp",
    "features/page/page_view.hpp",
    "features/page/loader.hpp",
    "features/dialogs/dialogs_state.hpp",
    "features/dialogs/dialogs_view.hpp",
    "features/dialogs/dialogs.hpp",
    "features/dialogs/helper.hpp",
]


def run_check(includes, crossings="", application=APPLICATION, stamp=False):
    """Makes the tree, adds `includes` ({file: [line, ...]}) and runs the check on it."""
    with tempfile.TemporaryDirectory() as folder:
        gui = Path(folder)
        for rel in BASE:
            (gui / rel).parent.mkdir(parents=True, exist_ok=True)
            (gui / rel).write_text("#pragma once\n", encoding="utf-8")
        for rel, lines in includes.items():
            (gui / rel).parent.mkdir(parents=True, exist_ok=True)
            (gui / rel).write_text("// a file\n" + "".join(line + "\n" for line in lines), encoding="utf-8")
        (gui / "app_layer.txt").write_text(application, encoding="utf-8")
        (gui / "layer_crossings.txt").write_text(crossings, encoding="utf-8")
        args = [sys.executable, CHECK, str(gui)]
        if stamp:
            args += ["--stamp", str(gui / "checked")]
        done = subprocess.run(args, capture_output=True, text=True, check=False)
        return done.returncode, done.stderr, (gui / "checked").exists()


class Rules(unittest.TestCase):
    def test_includes_against_the_arrows_fail_naming_the_include_and_the_rule(self):
        cases = [
            # (file, include line, the report's words)
            ("include/tamsel/gui/model/jobs.hpp", '#include "features/page/page_view.hpp"',
             'gui/include/tamsel/gui/model/jobs.hpp:2: includes "features/page/page_view.hpp": kit -> feature '
             'breaks the rule "the kit includes no feature"'),
            ("src/model/jobs.cpp", '#include "tamsel/gui/model/gui_app.hpp"',
             'gui/src/model/jobs.cpp:2: includes "tamsel/gui/model/gui_app.hpp": kit -> application breaks the '
             'rule "the kit includes no application file"'),
            ("include/tamsel/gui/views/dialogs.hpp", "#include <tamsel/gui/model/gui_app.hpp>",
             "kit -> application"),
            ("include/tamsel/gui/views/dialogs.hpp", '#  include "features/dialogs/dialogs_view.hpp"',
             "kit -> feature"),
            ("features/page/page.hpp", '#include "tamsel/gui/model/gui_app.hpp"',
             'gui/features/page/page.hpp:2: includes "tamsel/gui/model/gui_app.hpp": feature -> application'),
            ("features/page/page.cpp", '#include "features/dialogs/helper.hpp"',
             'gui/features/page/page.cpp:2: includes "features/dialogs/helper.hpp": feature -> internals breaks '
             "the rule \"a feature includes no other feature's internals"),
            ("features/dialogs/dialogs.hpp", '#include "features/page/page.hpp"', "feature -> internals"),
        ]
        for rel, line, words in cases:
            with self.subTest(file=rel, include=line):
                status, report, stamped = run_check({rel: [line]}, stamp=True)
                self.assertEqual(status, 1, report)
                self.assertIn(words, report)
                self.assertFalse(stamped, "the build step leaves no stamp when the check fails")

    def test_includes_along_the_arrows_pass(self):
        cases = {
            # The application includes every layer, a feature's internals too; its runner folder is its own.
            "src/model/gui_app.cpp": ['#include "features/page/loader.hpp"', '#include "tamsel/gui/model/jobs.hpp"'],
            "src/runner/runner.cpp": ['#include "tamsel/gui/model/gui_app.hpp"', '#include "features/page/page.hpp"'],
            # A feature: the kit, its own files, another feature's state and view.
            "features/page/page.cpp": ['#include "features/page/loader.hpp"', '#include "tamsel/gui/model/jobs.hpp"',
                                       '#include "features/dialogs/dialogs_state.hpp"'],
            "features/page/page_view.hpp": ['#include "features/dialogs/dialogs_view.hpp"',
                                            '#include "tamsel/gui/views/dialogs.hpp"'],
            # The kit: the kit, and the modules below the GUI.
            "src/model/jobs.cpp": ['#include "tamsel/gui/model/jobs.hpp"', '#include "tamsel/core/result.hpp"',
                                   "#include <imgui.h>"],
        }
        status, report, stamped = run_check(cases, stamp=True)
        self.assertEqual(status, 0, report)
        self.assertTrue(stamped)

    def test_the_list_of_crossings_allows_what_it_names_and_only_shrinks(self):
        crossing = {"features/page/page.hpp": ['#include "tamsel/gui/model/gui_app.hpp"']}
        listed = "# still to move\nfeatures/page/page.hpp -> include/tamsel/gui/model/gui_app.hpp\n"
        status, report, _ = run_check(crossing, crossings=listed)
        self.assertEqual(status, 0, report)

        # Another file with the same include is not covered by the line.
        status, report, _ = run_check({**crossing, "features/page/page.cpp": crossing["features/page/page.hpp"]},
                                      crossings=listed)
        self.assertEqual(status, 1, report)
        self.assertIn("gui/features/page/page.cpp:2:", report)
        self.assertNotIn("page.hpp:2", report)

        # Once the include is gone, the line must go too.
        status, report, _ = run_check({}, crossings=listed)
        self.assertEqual(status, 1, report)
        self.assertIn("layer_crossings.txt:2: the allowed crossing features/page/page.hpp -> "
                      "include/tamsel/gui/model/gui_app.hpp is no longer there", report)

    def test_the_list_of_the_application_names_files_that_exist(self):
        status, report, _ = run_check({}, application=APPLICATION + "src/model/routing.cpp\n")
        self.assertEqual(status, 1, report)
        self.assertIn("src/model/routing.cpp names no file or folder", report)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
