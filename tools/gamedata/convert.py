#!/usr/bin/env python3
"""Regenerates the built-in colour tables and define headers from the games' data.

Run by hand when the game data changes; the build and the tests never run it.

    tools/gamedata/convert.py SOURCE [OUTPUT]

SOURCE holds the games' files:
  carcols-gta3.dat, carcols-sa.dat    the games' data/carcols.dat (carcols-vc.dat too, once a
                                      trustworthy copy exists; without it the Vice City
                                      table is left as it is)
  ide-gta3.txt, ide-vc.txt, ide-sa.txt
                                      "index name" per line, from the games' IDE files
  enums-gta3.txt, enums-vc.txt, enums-sa.txt, enums-iv.txt
                                      "eEnum NAME value" per line, in source order
OUTPUT is the built-in data folder (default: data/builtin of this repository).

The converter refuses anything it cannot map (an unknown model name, a colour group of the
wrong width, an enumerator of an enum the header does not have), so no value is made up.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- colour tables ---------------------------------------------------------

COLOUR_TABLES = [
    # (output, source carcols, source IDE, title line)
    ("vehiclecolours_vc.conf", "carcols-vc.dat", "ide-vc.txt",
     "# GTA Vice City vehicle colour schemes: model index, then primary and secondary palette colour"),
    ("vehiclecolours.conf", "carcols-gta3.dat", "ide-gta3.txt",
     "# GTA III vehicle colour schemes: model index, then primary and secondary palette colour"),
    ("vehiclecolours_sa.conf", "carcols-sa.dat", "ide-sa.txt",
     "# GTA San Andreas vehicle colour schemes: model index, then two or four palette colours"),
    ("vehiclecolours_sa_alt.conf", "carcols-sa.dat", "ide-sa.txt",
     "# GTA San Andreas vehicle colour schemes (a copy of vehiclecolours_sa.conf that no game selects)"),
]

# Sections of carcols.dat that hold schemes, and the colours per scheme.
SCHEME_SECTIONS = {"car": 2, "car4": 4}


class DataError(Exception):
    pass


def read_ide(path):
    """Model name (lower case) -> index."""
    models = {}
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 2 or not fields[0].isdigit():
                raise DataError("%s:%d: expected 'index name'" % (path, number))
            name = fields[1].lower()
            if name in models:
                raise DataError("%s:%d: model name %s twice" % (path, number, name))
            models[name] = int(fields[0])
    return models


def read_carcols(path, models):
    """The scheme lines in file order: (model index, name, [colours, ...]) per scheme."""
    schemes = []
    section = None
    with open(path, encoding="latin-1") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            word = line.lower()
            if section is None:
                section = word
                continue
            if word == "end":
                section = None
                continue
            if section not in SCHEME_SECTIONS:
                continue
            # Commas and blanks both separate the numbers (some lines miss a comma).
            tokens = [t for t in re.split(r"[,\s]+", line) if t]
            name = tokens[0].lower()
            if name not in models:
                raise DataError("%s:%d: unknown model %s" % (path, number, tokens[0]))
            width = SCHEME_SECTIONS[section]
            numbers = tokens[1:]
            if not numbers or len(numbers) % width or not all(t.isdigit() for t in numbers):
                raise DataError("%s:%d: expected groups of %d colours" % (path, number, width))
            colours = [int(t) for t in numbers]
            for i in range(0, len(colours), width):
                schemes.append((models[name], name, colours[i:i + width]))
    if section is not None:
        raise DataError("%s: section %s not closed" % (path, section))
    return schemes


def colour_table(title, schemes):
    """Our format: the title, then each model's schemes under a comment naming it. A model
    that occurs on several lines keeps all of them, in file order, in one group."""
    groups = {}
    for model, name, colours in schemes:
        groups.setdefault((model, name), []).append(colours)
    lines = [title]
    for (model, name), rows in groups.items():
        lines.append("# " + name)
        for colours in rows:
            if any(c > 255 for c in colours):
                raise DataError("model %s: colour above 255" % name)
            lines.append(" ".join(str(v) for v in [model] + colours))
    return "\n".join(lines) + "\n", len(groups)


# ---- define headers --------------------------------------------------------

HEADERS = [
    # (output, source list, include line, game, enums in order)
    ("GTAInterface/GTAIIIEnums.h", "enums-gta3.txt", True, "GTA III",
     "eVehicleAddon eVehicleFlags eEntityStatus ePedType ePedAction eObjective eEntityType eVehicleSubtype "
     "eModelType eFlightMode eHeliType eHeliState eControl eVehicleComponent eVehicleOffsets eAutomobileDoor "
     "eLight eAutomobilePanel eAutomobileDoorStatus eCorona eGameState eLanguage eVehicleType eSCMOpcodeResult "
     "eTrafficLightsState eTrafficLightsLight eModelPed eModelVehicle eWeather ePedComponent ePedPieceTypes "
     "eExplosion eWeapon eIsland eRadioStation eFrontEndTrack eModelState eCopType eVehicleClass eFade "
     "eParticle eCoronaTexture eBlipType eBrightLightType ePathNodeType eBlipDisplayed eDrivingStyle "
     "eThreatType ePedStats ePedWalkStyle eCutscene eGarageIndex eGarageType eRadarSprite eBlipColour "
     "ePickupType eCamMode eStats eCheat"),
    ("GTAInterface/GTAVCEnums.h", "enums-vc.txt", True, "GTA Vice City",
     "eVehicleFlags eEntityStatus ePedType ePedAction eVehicleEjectTypes eObjective eEntityType "
     "eVehicleSubtype eModelType eFlightMode eHeliType eControl eVehicleComponent eAutomobileDoor eLight "
     "eAutomobilePanel eAutomobileDoorStatus eCorona eGameState eLanguage eVehicleType eTrafficLightsState "
     "eTrafficLightsLight eModelVehicle eWeather ePedComponent ePedPieceTypes eExplosion eWeapon eIsland "
     "eRadioStation eFrontEndTrack eModelState eCopType eVehicleClass eFade eParticle eCoronaTexture "
     "eObjectType eGarageIndex eGarageType eRadarSprite eStats eCheat"),
    ("GTAInterface/GTASAEnums.h", "enums-sa.txt", True, "GTA San Andreas",
     "eEntityStatus eVehicleSubtype eModelVehicle eGarageIndex eRadarSprite eStats ePedVoices"),
    ("GTAInterface/GTAIVEnums.h", "enums-iv.txt", False, "GTA IV",
     "eWeapon eWeaponSlot eModel eIntStatistic eFloatStatistic ePickupType ePedType ePedBodyPart ePedComponent "
     "ePedRace ePedBone ePedClimbState ePedMoveState ePedPropType eCheat eAchievement eVehicleDoor "
     "eVehicleDoorLock eVehicleDrivingStyle eVehicleTyre eVehicleLights eVehicleWindow eVehicleExtra "
     "eBlipDisplay eBlipPriority eBlipSprite eBlipType eWeather eLanguage eHUDType eMapArea eSound "
     "eTrainStation eRadioStation eInteriorRoomKey ePadButton eTextFont eInput eVehicleSubtype"),
]

# Underlying types written after an enum's name.
UNDERLYING_TYPES = {("GTAInterface/GTAIVEnums.h", "eModel"): "uint32_t"}

# The header reader's keywords: an enumerator of that name would stop the parse.
KEYWORDS = set(
    "while do if else break continue return null function let for foreach in typeof base delete try catch "
    "throw clone yield resume switch case default this class extends constructor instanceof true false "
    "static enum const __LINE__ __FILE__ rawcall end".split())

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")

IV_MODEL_NOTE = """\
// The model values are the 32-bit hashes the game gives its models: Jenkins
// one-at-a-time over the lower-case model name (MODEL_ADMIRAL is the hash of
// "admiral"). Scripts see those of 0x80000000 and above as negative numbers."""


def model_hash(name):
    h = 0
    for c in name.lower().encode("ascii"):
        h = (h + c) & 0xFFFFFFFF
        h = (h + (h << 10)) & 0xFFFFFFFF
        h ^= h >> 6
    h = (h + (h << 3)) & 0xFFFFFFFF
    h ^= h >> 11
    h = (h + (h << 15)) & 0xFFFFFFFF
    return h


def read_enums(path, order):
    """enum -> [(name, 32-bit pattern)] in source order."""
    enums = {e: [] for e in order}
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 3 or fields[0] not in enums or not IDENTIFIER.match(fields[1]):
                raise DataError("%s:%d: expected 'eEnum NAME value' of a known enum" % (path, number))
            value = int(fields[2], 0)
            if not -0x80000000 <= value <= 0xFFFFFFFF:
                raise DataError("%s:%d: value out of 32 bits" % (path, number))
            enums[fields[0]].append((fields[1], value & 0xFFFFFFFF))
    return enums


def value_text(value, hexadecimal):
    # The reader takes no minus sign: negative values go as their 32-bit pattern.
    return "0x%08X" % value if hexadecimal or value >= 0x80000000 else str(value)


def define_header(member, include, game, order, enums):
    lines = ["#pragma once"]
    if include:
        lines.append("#include <inttypes.h>")
    lines += [
        "",
        "// %s constants for scripts. Every enumerator becomes a global integer" % game,
        "// constant of the same name; the enum names only group them. Values are the",
        "// game's own; a group whose values are not known is left empty.",
        "// Generated by tools/gamedata/convert.py: change its inputs, not this file.",
    ]
    if "eModel" in enums and UNDERLYING_TYPES.get((member, "eModel")):
        lines.append(IV_MODEL_NOTE)
    seen = set()

    def check(name):
        if name in KEYWORDS or not IDENTIFIER.match(name):
            raise DataError("%s: %s cannot be an enumerator" % (member, name))
        if name in seen:
            raise DataError("%s: %s defined twice" % (member, name))
        seen.add(name)

    count = 0
    for enum in order:
        underlying = UNDERLYING_TYPES.get((member, enum))
        lines += ["", "enum %s%s" % (enum, " : " + underlying if underlying else ""), "{"]
        hashes = member.endswith("GTAIVEnums.h") and enum == "eModel"
        for name, value in enums[enum]:
            check(name)
            if hashes and (not name.startswith("MODEL_") or model_hash(name[6:]) != value):
                raise DataError("%s: %s is not the hash of its name" % (member, name))
            lines.append("    %s = %s," % (name, value_text(value, hashes)))
            count += 1
        lines.append("};")
    return "\n".join(lines) + "\n", count


# ---- main ------------------------------------------------------------------

def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    source = argv[1]
    output = argv[2] if len(argv) == 3 else os.path.join(HERE, "..", "..", "data", "builtin")
    try:
        for out, carcols, ide, title in COLOUR_TABLES:
            if carcols == "carcols-vc.dat" and not os.path.exists(os.path.join(source, carcols)):
                print("%s: no %s, left as it is" % (out, carcols))
                continue
            schemes = read_carcols(os.path.join(source, carcols), read_ide(os.path.join(source, ide)))
            text, models = colour_table(title, schemes)
            write(os.path.join(output, out), text)
            four = sum(1 for s in schemes if len(s[2]) == 4)
            print("%s: %d definitions (%d of four colours) for %d models" % (out, len(schemes), four, models))
        for out, enum_list, include, game, order in HEADERS:
            order = order.split()
            enums = read_enums(os.path.join(source, enum_list), order)
            text, count = define_header(out, include, game, order, enums)
            write(os.path.join(output, out), text)
            print("%s: %d enums, %d enumerators" % (out, len(order), count))
    except (DataError, OSError) as e:
        sys.stderr.write("convert.py: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
