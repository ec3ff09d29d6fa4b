"""Reusable helper script for this Skill.

Corvantis runs Skill helper scripts from the current conversation workspace.
This script can infer its Skill folder, the global Skills root, and the
Corvantis user root from its own file location.
Edit this file to implement the repeatable Skill action.
"""

from pathlib import Path

SCRIPT_PATH = Path(__file__).resolve()
SKILL_DIR = SCRIPT_PATH.parent
SKILLS_ROOT = SKILL_DIR.parent
CORVANTIS_USER_ROOT = SKILLS_ROOT.parent
PROJECTS_ROOT = CORVANTIS_USER_ROOT / "Projects"
CHAT_WORKSPACE = Path.cwd()

def main() -> None:
    print("Workflow helper script placeholder")
    print(f"Skill folder: {SKILL_DIR}")
    print(f"Skills root: {SKILLS_ROOT}")
    print(f"Corvantis user root: {CORVANTIS_USER_ROOT}")
    print(f"Conversation workspace: {CHAT_WORKSPACE}")
    print("Edit this script to implement the workflow.")

if __name__ == "__main__":
    main()