#!/usr/bin/env python3
"""Checks a winget manifest set made by `setupkit manifest --winget`: every document validates
against its schema of winget-pkgs (JSON Schema, draft 7), the set is one version, default
locale and installer manifest, the installers' InstallerSha256 is the SHA-256 of the installer
file, and ProductCode is the expected AppId. Prints one line per problem; exit status 1 when
there is one.
Usage: winget_check.py SCHEMA_DIR INSTALLER APP_ID MANIFEST.yaml [MORE.yaml...]"""
import hashlib
import json
import os
import sys

import jsonschema
import yaml


def main():
    schema_dir, installer, app_id, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    problems = []
    documents = []
    for name in files:
        with open(name, encoding="utf-8") as stream:
            documents += [d for d in yaml.safe_load_all(stream) if d is not None]
    kinds = sorted(d.get("ManifestType", "?") for d in documents)
    if kinds != ["defaultLocale", "installer", "version"]:
        problems.append(f"manifest types {kinds}")
    for document in documents:
        kind = document.get("ManifestType")
        path = os.path.join(schema_dir, f"manifest.{kind}.1.10.0.json")
        if not os.path.exists(path):
            problems.append(f"no schema for {kind}")
            continue
        with open(path, encoding="utf-8") as stream:
            schema = json.load(stream)
        for error in jsonschema.Draft7Validator(schema).iter_errors(document):
            problems.append(f"{kind}: {'/'.join(map(str, error.path))}: {error.message}")
    digest = hashlib.sha256(open(installer, "rb").read()).hexdigest().upper()
    for document in documents:
        if document.get("ManifestType") != "installer":
            continue
        if document.get("ProductCode") != app_id:
            problems.append(f"ProductCode {document.get('ProductCode')}, not {app_id}")
        for entry in document.get("Installers", []):
            if entry.get("InstallerSha256", "").upper() != digest:
                problems.append(f"InstallerSha256 {entry.get('InstallerSha256')}, not {digest}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
