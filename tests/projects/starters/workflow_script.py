"""Reusable helper script for this project workflow.

Corvantis runs project workflow scripts from the current conversation workspace.
This script can infer its workflow folder, the project Workflows root, and
the project root from its own file location.
Edit this file to implement the repeatable workflow action.
"""

from pathlib import Path

SCRIPT_PATH = Path(__file__).resolve()
WORKFLOW_DIR = SCRIPT_PATH.parent
WORKFLOWS_ROOT = WORKFLOW_DIR.parent
PROJECT_ROOT = WORKFLOWS_ROOT.parent
SOURCES_DIR = PROJECT_ROOT / "Sources"
TEMPLATES_DIR = PROJECT_ROOT / "Templates"
OUTPUTS_DIR = PROJECT_ROOT / "Outputs"
CHAT_WORKSPACE = Path.cwd()

def main() -> None:
    print("Workflow helper script placeholder")
    print(f"Workflow folder: {WORKFLOW_DIR}")
    print(f"Project root: {PROJECT_ROOT}")
    print(f"Sources folder: {SOURCES_DIR}")
    print(f"Templates folder: {TEMPLATES_DIR}")
    print(f"Outputs folder: {OUTPUTS_DIR}")
    print(f"Conversation workspace: {CHAT_WORKSPACE}")
    print("Edit this script to implement the workflow.")

if __name__ == "__main__":
    main()