\name{datasus_systems}
\alias{datasus_systems}
\title{The catalogue of DATASUS systems, folders and file names}
\description{
The table that \code{\link{datasus_files}} works from: one row per system
and folder of the agency's server, with the rules of its file names and
the period the folder covers. It describes the server's layout as known
in 2026, and reads the name of every DBC file under
\file{/dissemin/publicos/} in the agency's listing of 30 April 2026. The agency moves folders and adds systems now and then:
\code{\link{dbc_list}} reaches any folder of the server, whatever this
table misses.
}
\usage{
datasus_systems()
}
\value{
A data frame with the columns:
\item{system}{\code{"SYSTEM-GROUP"}, for example \code{"SIH-RD"}.}
\item{folder}{the folder under the root that holds \file{SIM/},
  \file{SIHSUS/} and the rest, ending in \code{/}.}
\item{prefix}{the start of the file names, for example \code{"RD"}.}
\item{area}{what follows the prefix: \code{"UF"} a state's code,
  \code{"BR"} the nation's, \code{"UF|BR"} either, or \code{""} nothing
  (a national file).}
\item{year_digits}{\code{2} or \code{4}, the digits of the year.}
\item{month}{\code{TRUE} where two digits of the month follow the year.}
\item{part}{\code{TRUE} where a letter may follow, the part of a file
  split in several.}
\item{from, to}{the period the folder covers, \code{"YYYY"} or
  \code{"YYYY-MM"}; an empty \code{to} is open.}
\item{role}{\code{"main"}; \code{"alternative"}, a folder that holds the
  same period where the one before it is not on the server; or
  \code{"extra"}, a folder listed too where it is there, such as the
  preliminary years.}
\item{what}{what the files hold.}
\item{preliminary}{\code{TRUE} for a folder of preliminary years (named
  \file{PRELIM}), whose files the agency revises until it moves them to
  the folder of final ones.}
}
\details{
A two-digit year is read in the hundred years that start with the first
year of its folder's period, and an open period ends with next year:
\file{RDAC0712.dbc} is December 2007 (in \file{SIHSUS/199201_200712/}),
\file{RDAC0801.dbc} January 2008 (in \file{SIHSUS/200801_/}),
\file{DOFET96.dbc} 1996 and \file{DOFET21.dbc} 2021.
}
\section{Systems}{
Each system is a group of files of one of the agency's information
systems, named \code{"SYSTEM-GROUP"} after the start of its file names:
\tabular{ll}{
  \code{SIM-DO} \tab deaths, by state of residence, and the nation's (ICD-9 to 1995, ICD-10 from 1996) \cr
  \code{SIM-DOFET} \tab fetal deaths, national (ICD-9 to 1995, ICD-10 from 1996) \cr
  \code{SIM-DOEXT} \tab deaths from external causes, national (ICD-9 to 1995, ICD-10 from 1996) \cr
  \code{SIM-DOINF} \tab infant deaths, national (ICD-9 to 1995, ICD-10 from 1996) \cr
  \code{SIM-DOMAT} \tab maternal deaths, national \cr
  \code{SIM-DOREXT} \tab deaths of residents of other countries, national \cr
  \code{SINASC-DN} \tab live births, by state of residence, and the nation's \cr
  \code{SINASC-DNEX} \tab live births to mothers living in other countries, national \cr
  \code{SIH-RD} \tab hospital admissions (AIH), reduced records \cr
  \code{SIH-RJ} \tab rejected hospital admissions (AIH) \cr
  \code{SIH-SP} \tab hospital admissions (AIH), services by professional \cr
  \code{SIH-ER} \tab rejected hospital admissions (AIH), errors \cr
  \code{SIA-PA} \tab outpatient production (BPA and APAC) \cr
  \code{SIA-BI} \tab outpatient production, individual records (BPA-I) \cr
  \code{SIA-AB} \tab outpatient care, bariatric surgery (APAC) \cr
  \code{SIA-ABO} \tab outpatient care, follow-up after bariatric surgery (APAC) \cr
  \code{SIA-ACF} \tab outpatient care, arteriovenous fistulas (APAC) \cr
  \code{SIA-AD} \tab outpatient care, assorted reports (APAC) \cr
  \code{SIA-AM} \tab outpatient care, medicines (APAC) \cr
  \code{SIA-AN} \tab outpatient care, nephrology (APAC) \cr
  \code{SIA-AQ} \tab outpatient care, chemotherapy (APAC) \cr
  \code{SIA-AR} \tab outpatient care, radiotherapy (APAC) \cr
  \code{SIA-ATD} \tab outpatient care, dialysis (APAC) \cr
  \code{SIA-PS} \tab outpatient care, psychosocial care (RAAS) \cr
  \code{SIA-SAD} \tab outpatient care, home care (RAAS) \cr
  \code{CNES-ST} \tab health facilities \cr
  \code{CNES-LT} \tab health facilities, beds \cr
  \code{CNES-PF} \tab health facilities, professionals \cr
  \code{CNES-EQ} \tab health facilities, equipment \cr
  \code{CNES-SR} \tab health facilities, specialised services \cr
  \code{CNES-HB} \tab health facilities, accreditations \cr
  \code{CNES-EP} \tab health facilities, teams \cr
  \code{CNES-RC} \tab health facilities, rules and contracts \cr
  \code{CNES-IN} \tab health facilities, incentives \cr
  \code{CNES-EE} \tab health facilities, teaching establishments \cr
  \code{CNES-EF} \tab health facilities, philanthropic establishments \cr
  \code{CNES-GM} \tab health facilities, management and goals \cr
  \code{CNES-DC} \tab health facilities, complementary data \cr
  \code{CIH-CR} \tab hospital communications (CIH), admissions outside SUS payment \cr
  \code{CIHA-CIHA} \tab hospital communications (CIHA), admissions outside SUS payment \cr
  \code{SISCOLO-CC} \tab cervical cancer screening, cytology exams \cr
  \code{SISCOLO-HC} \tab cervical cancer screening, histology exams \cr
  \code{SISMAMA-CM} \tab breast cancer screening, cytology exams \cr
  \code{SISMAMA-HM} \tab breast cancer screening, histology exams \cr
  \code{SISPRENATAL-PN} \tab prenatal care follow-up \cr
  \code{PCE-PCE} \tab schistosomiasis control programme, by state and the nation's \cr
  \code{RESP-RESP} \tab public health events: microcephaly, by state and the nation's \cr
  \code{PAINEL_ONCOLOGIA-PO} \tab oncology panel: cancer diagnoses and first treatments, national \cr
  \code{SINAN-ACBI} \tab notifications of work accidents with biological material \cr
  \code{SINAN-ACGR} \tab notifications of serious work accidents \cr
  \code{SINAN-AIDA} \tab notifications of AIDS in adults \cr
  \code{SINAN-AIDC} \tab notifications of AIDS in children \cr
  \code{SINAN-ANIM} \tab notifications of accidents with venomous animals \cr
  \code{SINAN-ANTR} \tab notifications of anti-rabies care \cr
  \code{SINAN-BOTU} \tab notifications of botulism \cr
  \code{SINAN-CANC} \tab notifications of work-related cancer \cr
  \code{SINAN-CHAG} \tab notifications of acute Chagas disease \cr
  \code{SINAN-CHIK} \tab notifications of chikungunya \cr
  \code{SINAN-COLE} \tab notifications of cholera \cr
  \code{SINAN-COQU} \tab notifications of whooping cough \cr
  \code{SINAN-DENG} \tab notifications of dengue \cr
  \code{SINAN-DERM} \tab notifications of work-related dermatoses \cr
  \code{SINAN-DIFT} \tab notifications of diphtheria \cr
  \code{SINAN-ESPO} \tab notifications of sporotrichosis \cr
  \code{SINAN-ESQU} \tab notifications of schistosomiasis \cr
  \code{SINAN-EXAN} \tab notifications of exanthematous diseases (measles, rubella) \cr
  \code{SINAN-FMAC} \tab notifications of spotted fever \cr
  \code{SINAN-FTIF} \tab notifications of typhoid fever \cr
  \code{SINAN-HANS} \tab notifications of leprosy \cr
  \code{SINAN-HANT} \tab notifications of hantavirus infection \cr
  \code{SINAN-HEPA} \tab notifications of viral hepatitis \cr
  \code{SINAN-HIVA} \tab notifications of HIV infection in adults \cr
  \code{SINAN-HIVC} \tab notifications of HIV infection in children \cr
  \code{SINAN-HIVE} \tab notifications of children exposed to HIV \cr
  \code{SINAN-HIVG} \tab notifications of HIV infection in pregnant women \cr
  \code{SINAN-IEXO} \tab notifications of exogenous poisoning \cr
  \code{SINAN-LEIV} \tab notifications of visceral leishmaniasis \cr
  \code{SINAN-LEPT} \tab notifications of leptospirosis \cr
  \code{SINAN-LERD} \tab notifications of repetitive strain injuries \cr
  \code{SINAN-LTAN} \tab notifications of cutaneous leishmaniasis \cr
  \code{SINAN-MALA} \tab notifications of malaria \cr
  \code{SINAN-MENI} \tab notifications of meningitis \cr
  \code{SINAN-MENT} \tab notifications of work-related mental disorders \cr
  \code{SINAN-NTRA} \tab notifications of trachoma, notifications \cr
  \code{SINAN-PAIR} \tab notifications of noise-induced hearing loss \cr
  \code{SINAN-PEST} \tab notifications of plague \cr
  \code{SINAN-PFAN} \tab notifications of acute flaccid paralysis \cr
  \code{SINAN-PNEU} \tab notifications of pneumoconioses \cr
  \code{SINAN-RAIV} \tab notifications of human rabies \cr
  \code{SINAN-ROTA} \tab notifications of rotavirus \cr
  \code{SINAN-SDTA} \tab notifications of outbreaks of foodborne disease \cr
  \code{SINAN-SIFA} \tab notifications of acquired syphilis \cr
  \code{SINAN-SIFC} \tab notifications of congenital syphilis \cr
  \code{SINAN-SIFG} \tab notifications of syphilis in pregnancy \cr
  \code{SINAN-SRC} \tab notifications of congenital rubella syndrome \cr
  \code{SINAN-TETA} \tab notifications of accidental tetanus \cr
  \code{SINAN-TETN} \tab notifications of neonatal tetanus \cr
  \code{SINAN-TOXC} \tab notifications of congenital toxoplasmosis \cr
  \code{SINAN-TOXG} \tab notifications of toxoplasmosis in pregnancy \cr
  \code{SINAN-TRAC} \tab notifications of trachoma, surveys \cr
  \code{SINAN-TUBE} \tab notifications of tuberculosis \cr
  \code{SINAN-VARC} \tab notifications of chickenpox \cr
  \code{SINAN-VIOL} \tab notifications of interpersonal and self-inflicted violence \cr
  \code{SINAN-ZIKA} \tab notifications of Zika virus disease \cr
}
A folder may hold several systems (\file{SIM/CID10/DOFET/} holds the
national extracts of fetal, external, infant and maternal deaths and of
the deaths of residents of other countries); \code{datasus_files()} keeps
the files of the system asked for. National files have the state
\code{"BR"}, whether their folder holds only them
(\file{DOFET96.dbc}) or the states' files too (\file{DOBR2000.dbc},
\file{DNBR2015.dbc}, \file{DORBR79.dbc}).
}
\seealso{\code{\link{datasus_files}}, \code{\link{dbc_list}}.}
\examples{
systems <- datasus_systems()
unique(systems$system)
systems[systems$system == "SIH-RD", c("folder", "from", "to")]
}
