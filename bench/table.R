# The mortality-like table of bench/read.R for the other benchmarks: its
# make_table() is taken from that file, so that there is one maker.
# bench_table() makes a DBF of about `megabytes` MB and its DBC, once, into
# bench/out/ (ignored by git) under the names bench/read.R gives them,
# packing it with the independent encoder:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
make_table <- local({
  maker <- Filter(function(e) {
    is.call(e) && identical(e[[1]], as.name("<-")) && identical(e[[2]], as.name("make_table"))
  }, as.list(parse(file.path("bench", "read.R"))))
  if (length(maker) != 1L) stop("bench/read.R no longer defines make_table()")
  eval(maker[[1]][[3]], globalenv())
})

bench_table <- function(megabytes, pack = "/tmp/dbc_pack") {
  out <- file.path("bench", "out")
  dir.create(out, showWarnings = FALSE)
  dbf <- file.path(out, sprintf("read30-%gMB.dbf", megabytes))
  dbc <- sub("\\.dbf$", ".dbc", dbf)
  if (!file.exists(dbc)) {
    sample_dbf <- tempfile(fileext = ".dbf")
    foreign::write.dbf(make_table(1000), sample_dbf)
    width <- veltrano.mirok::dbc_info(sample_dbf)$record_length
    unlink(sample_dbf)
    foreign::write.dbf(make_table(round(megabytes * 1e6 / width)), dbf)
    if (system2(pack, c(dbf, dbc)) != 0) stop("dbc_pack failed")
  }
  c(dbf = dbf, dbc = dbc)
}

# The same table with 1 % of its records flagged deleted, spread at random
# (seed 2), under the names bench/read.R gives it.
bench_deleted_table <- function(megabytes, pack = "/tmp/dbc_pack") {
  plain <- bench_table(megabytes, pack)
  dbf <- sub("\\.dbf$", "-deleted.dbf", plain[["dbf"]])
  dbc <- sub("\\.dbf$", ".dbc", dbf)
  if (!file.exists(dbc)) {
    bytes <- readBin(plain[["dbf"]], "raw", file.size(plain[["dbf"]]))
    info <- veltrano.mirok::dbc_info(plain[["dbf"]])
    set.seed(2)
    gone <- sort(sample.int(info$records, round(info$records / 100)))
    bytes[info$header_length + (gone - 1) * info$record_length + 1] <- charToRaw("*")
    writeBin(bytes, dbf)
    rm(bytes)
    if (system2(pack, c(dbf, dbc)) != 0) stop("dbc_pack failed")
  }
  c(dbf = dbf, dbc = dbc)
}

# A text-heavy table shaped like a register of deaths with names and
# addresses: 30 fields, 27 of them text, records of 355 bytes, accented
# Latin-1 text in many fields (people's and mothers' names, addresses,
# districts, places, causes written out, free remarks), most of these
# values distinct from one another.  Each text field's width is fixed by
# padding its first value to it, so that the record length does not depend
# on the draw.
make_text_table <- function(n, seed = 3) {
  set.seed(seed)
  u <- function(x) iconv(x, "UTF-8", "latin1")
  pick <- function(values, prob = NULL) sample(values, n, replace = TRUE, prob = prob)
  blank <- function(x, share) replace(x, runif(n) < share, "")
  day <- function(from) format(as.Date(from) + pick(0:364), "%d%m%Y")
  words <- function(vocabulary, k) do.call(paste, lapply(seq_len(k), function(i) pick(vocabulary)))
  first <- c("Jos\u00e9", "Jo\u00e3o", "Ant\u00f4nio", "Concei\u00e7\u00e3o", "F\u00e1tima",
             "In\u00eas", "Lu\u00eds", "M\u00e1rcio", "S\u00e9rgio", "Ot\u00e1vio", "C\u00e9lia",
             "L\u00facia", "Ros\u00e2ngela", "Sebasti\u00e3o", "Ign\u00e1cio", "B\u00e1rbara",
             "Val\u00e9ria", "Andr\u00e9", "F\u00e1bio", "Ana", "Maria", "Paulo", "Pedro",
             "Raimunda", "Francisca", "Cl\u00e1udio", "H\u00e9lio", "J\u00falia", "Tain\u00e1",
             "C\u00edcero", "Ger\u00f4nimo", "Lind\u00f4ia", "Nat\u00e1lia", "Vit\u00f3ria")
  last <- c("Gon\u00e7alves", "Concei\u00e7\u00e3o", "Assun\u00e7\u00e3o", "Ara\u00fajo",
            "Guimar\u00e3es", "Magalh\u00e3es", "Brand\u00e3o", "Falc\u00e3o", "Patr\u00edcio",
            "Lou\u00e7\u00e3", "S\u00e1", "Gama", "Silva", "Souza", "Oliveira", "Pereira",
            "Lima", "Ferreira", "Alves", "Ribeiro", "Carvalho", "Rodrigues", "Ara\u00e3o",
            "Cust\u00f3dio", "Jord\u00e3o", "Mour\u00e3o", "Nogueira", "Vasconcelos", "Mac\u00eado",
            "Sim\u00f5es", "Prud\u00eancio", "Bras\u00edlio", "Tom\u00e1s", "Est\u00eav\u00e3o")
  streets <- c("Rua", "Avenida", "Travessa", "Pra\u00e7a", "Alameda", "Estrada", "Beco")
  districts <- c("Centro", "S\u00e3o Crist\u00f3v\u00e3o", "Jardim Am\u00e9rica", "Vila Rica",
                 "Boa Vi\u00e1gem", "Jacarepagu\u00e1", "Cai\u00e7ara", "Ipanema",
                 "Nossa Senhora da Concei\u00e7\u00e3o", "Santa Efig\u00eania", "Gl\u00f3ria",
                 "Mu\u00e7um", "Tatuap\u00e9", "Jabaquara", "Grajau\u00fa", "Piraj\u00e1")
  places <- c("S\u00e3o Paulo", "Bel\u00e9m", "Macei\u00f3", "Goi\u00e2nia", "Florian\u00f3polis",
              "Cuiab\u00e1", "Rio Branco", "Jo\u00e3o Pessoa", "Aracaju", "Vit\u00f3ria",
              "Po\u00e7os de Caldas", "Uberl\u00e2ndia", "Ribeir\u00e3o Preto", "Cama\u00e7ari")
  causes <- c("Infarto agudo do mioc\u00e1rdio", "Pneumonia n\u00e3o especificada",
              "Acidente vascular cerebral isqu\u00eamico", "Insufici\u00eancia card\u00edaca",
              "Diabetes mellitus n\u00e3o-insulino-dependente", "Septicemia n\u00e3o especificada",
              "Neoplasia maligna dos br\u00f4nquios", "Doen\u00e7a pulmonar obstrutiva cr\u00f4nica",
              "Hipertens\u00e3o essencial", "Cirrose hep\u00e1tica alco\u00f3lica",
              "Agress\u00e3o por disparo de arma de fogo", "Les\u00e3o por queda da pr\u00f3pria altura")
  remarks <- c("paciente", "\u00f3bito", "hist\u00f3ria", "pr\u00e9via", "interna\u00e7\u00e3o",
               "ur\u00eancia", "emerg\u00eancia", "sem", "com", "acompanhamento", "m\u00e9dico",
               "fam\u00edlia", "informa\u00e7\u00e3o", "declara\u00e7\u00e3o", "cora\u00e7\u00e3o",
               "press\u00e3o", "pulm\u00e3o", "diagn\u00f3stico", "refer\u00eancia", "hospital",
               "domic\u00edlio", "remo\u00e7\u00e3o", "\u00e0s", "horas", "n\u00e3o", "h\u00e1")
  codes <- sprintf("%s%03d", pick(LETTERS[1:20]), pick(0:999))
  x <- data.frame(
    NUMERODO = sprintf("%08d", sample.int(9e7, n) + 1e7),
    TIPO = pick(c("1", "2"), c(0.03, 0.97)),
    DTOBITO = day("2019-01-01"),
    HORA = blank(sprintf("%02d%02d", pick(0:23), pick(0:59)), 0.2),
    DTNASC = blank(day("1930-01-01"), 0.05),
    IDADE = sprintf("4%02d", pick(0:99)),
    SEXO = pick(c("1", "2", "0"), c(0.55, 0.44, 0.01)),
    RACA = pick(c("1", "2", "3", "4", "5", "")),
    ESTCIV = pick(c("1", "2", "3", "4", "5", "9", "")),
    OCUP = blank(sprintf("%06d", pick(1e5:999999)), 0.5),
    MUNRES = sprintf("%06d", pick(110000:530000)),
    NOME = words(c(first, last), 4),
    NOMEMAE = blank(words(c(first, last), 4), 0.1),
    ENDERECO = paste(pick(streets), words(c(first, last), 2), pick(1:2000)),
    BAIRRO = pick(districts),
    MUNIC = pick(places),
    CODESTAB = blank(sprintf("%07d", pick(2e6:2.1e6)), 0.3),
    CAUSABAS = codes,
    DSCAUSA = pick(causes),
    LINHAA = blank(paste(pick(causes), "em", pick(c(first, last))), 0.2),
    LINHAB = blank(pick(causes), 0.5),
    OBS = blank(words(remarks, 9), 0.3),
    ASSIST = pick(c("1", "2", "9", "")),
    NECRO = pick(c("1", "2", "9", "")),
    MUNOCOR = sprintf("%06d", pick(110000:530000)),
    ESCMAE = pick(c("1", "2", "3", "4", "5", "9", "")),
    ATEST = pick(c("1", "2", "3", "4", "5", "")),
    PESO = pick(500:4500),
    QTDVIVO = pick(c(0:12, NA)),
    QTDMORT = pick(c(0:5, NA)),
    stringsAsFactors = FALSE
  )
  widths <- c(NOME = 34, NOMEMAE = 30, ENDERECO = 30, BAIRRO = 16, MUNIC = 16, DSCAUSA = 24,
              LINHAA = 20, LINHAB = 16, OBS = 39)
  for (name in names(widths)) {
    v <- substr(x[[name]], 1, widths[[name]])
    v[1] <- formatC(v[1], width = -widths[[name]])
    x[[name]] <- u(v)
  }
  x
}
